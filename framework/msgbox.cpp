#include "framework/msgbox.h"

#include "framework/app.h"
#include "framework/framewnd.h"
#include "framework/modal.h"
#include "framework/stdids.h"
#include "framework/strings.h"

int AppMessageBox(const QString& strText, unsigned nType, unsigned /*nIDHelp*/) {
    const CApp* pApp = GetApp();
    const QString strCaption = pApp ? pApp->GetAppTitle() : LoadString(IDS_APP_TITLE);
    QWidget* pOwner = pApp ? pApp->GetMainWnd() : nullptr;
    return ModalSeam().RunMessageBox(pOwner, strCaption, strText, nType);
}

int AppMessageBox(const char* szText, unsigned nType, unsigned nIDHelp) {
    return AppMessageBox(QString::fromLatin1(szText ? szText : ""), nType, nIDHelp);
}
