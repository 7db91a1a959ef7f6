// Icon 128 and bitmap 134, compiled in from tagrove.qrc.
#include "framework/resources.h"
#include "res/resource.h"

#include <QtGlobal>

// The resources live in a static library: nothing would pull their object
// file into the program unless something asks for them by name.
static void EnsureImagesRegistered() {
    static const bool bRegistered = [] {
        Q_INIT_RESOURCE(tagrove);
        return true;
    }();
    (void)bRegistered;
}

namespace res {

QIcon LoadIcon(int nID) {
    if (nID != IDR_MAINFRAME) {
        return {};
    }
    EnsureImagesRegistered();
    return QIcon(QStringLiteral(":/res/tagrove.ico"));
}

QImage LoadBitmap(int nID) {
    if (nID != IDB_TREEIMAGES) {
        return {};
    }
    EnsureImagesRegistered();
    return QImage(QStringLiteral(":/res/tree.bmp"));
}

} // namespace res
