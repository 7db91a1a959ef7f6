#include "framework/modal.h"

#include "framework/dialog.h"
#include "framework/filenames.h"
#include "framework/menus.h"
#include "framework/msgbox.h"
#include "framework/stdids.h"

#include <QApplication>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>

namespace {

CModalSeam* g_pSeam = nullptr;

// A modal window may open while a wait cursor is on (a failed load reports
// itself from inside the open); the user gets the arrow back for it.
class CArrowCursor {
public:
    CArrowCursor() { QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor)); }
    ~CArrowCursor() { QApplication::restoreOverrideCursor(); }
    CArrowCursor(const CArrowCursor&) = delete;
    CArrowCursor& operator=(const CArrowCursor&) = delete;
};

} // namespace

int CModalSeam::RunDialog(CDialog& dlg) {
    CArrowCursor arrow;
    return dlg.exec();
}

int CModalSeam::RunMessageBox(QWidget* pOwner, const QString& strCaption, const QString& strText,
                              unsigned nType) {
    CArrowCursor arrow;
    const QMessageBox::Icon nIcon =
        (nType & MB_ICONINFORMATION) ? QMessageBox::Information : QMessageBox::NoIcon;
    QMessageBox box(nIcon, strCaption, strText, QMessageBox::Ok, pOwner);
    box.exec();
    return IDOK;
}

int CModalSeam::RunPopupMenu(QWidget* /*pOwner*/, QMenu& menu, QPoint ptScreen) {
    CArrowCursor arrow;
    return CommandIdOf(menu.exec(ptScreen));
}

QString CModalSeam::RunOpenFileDialog(QWidget* pOwner, const QString& strFilter) {
    CArrowCursor arrow;
    // As a URL: a dialog of the desktop's gives the file's bytes in it,
    // where a path would already have lost those that are not UTF-8.
    const QUrl url = QFileDialog::getOpenFileUrl(pOwner, QStringLiteral("Open"), QUrl(), strFilter,
                                                 nullptr, {}, {QStringLiteral("file")});
    return FileNameFromUrl(url);
}

CModalSeam& ModalSeam() {
    static CModalSeam realSeam;
    return g_pSeam ? *g_pSeam : realSeam;
}

CModalSeam* SetModalSeam(CModalSeam* pSeam) {
    CModalSeam* pOld = g_pSeam;
    g_pSeam = pSeam;
    return pOld;
}
