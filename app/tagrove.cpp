#include "app/tagrove.h"

#include "app/mainfrm.h"
#include "app/previewdialog.h"
#include "docview/tagrovedoc.h"
#include "docview/tagroveview.h"
#include "framework/doctemplate.h"
#include "framework/framewnd.h"
#include "res/resource.h"

// Every line break is CR CR LF, as the multi-line edit box's soft breaks
// are stored; the box shows each as one line break.
const char kAboutText[] = "This is a preview version of Tagrove\r\r\n"
                          "\r\r\n"
                          "The majority of this program's features are unimplemented.\r\r\n"
                          "\r\r\n";

CTagroveApp::CTagroveApp() {
    OnCommand(ID_APP_ABOUT, [this] { ShowAboutBox(); });
    OnCommand(ID_FILE_NEW, [this] { OnFileNew(); });
    OnCommand(ID_FILE_OPEN, [this] { OnFileOpen(); });
}

CTagroveApp::~CTagroveApp() = default;

CTagroveApp* GetTagroveApp() {
    return static_cast<CTagroveApp*>(GetApp());
}

bool CTagroveApp::InitInstance() {
    SetRegistryKey(QStringLiteral("Tagrove"));
    LoadStdProfileSettings(4);

    if (GetProfileInt(QStringLiteral("Special"), QStringLiteral("SuppressPreviewWarning"), 0) ==
        0) {
        CPreviewDialog dlg;
        dlg.m_bDontShowAgain = 0;
        if (dlg.DoModal() != IDOK) {
            return false;
        }
        if (dlg.m_bDontShowAgain) {
            WriteProfileInt(QStringLiteral("Special"), QStringLiteral("SuppressPreviewWarning"), 1);
        }
    }

    AddDocTemplate(CreateDocTemplate());
    // The catalogue comes before the command line, so that a file named
    // there is grouped by type like any file opened later.
    LoadTypeTable();

    CCommandLineInfo cmdInfo;
    ParseCommandLine(cmdInfo);
    if (!ProcessShellCommand(cmdInfo)) {
        return false;
    }

    CFrameWnd* pMainWnd = GetMainWnd();
    pMainWnd->show();
    pMainWnd->activateWindow();
    pMainWnd->repaint();
    return true;
}

std::unique_ptr<CSingleDocTemplate> CTagroveApp::CreateDocTemplate() {
    return MakeSingleDocTemplate<CTagroveDoc, CMainFrame, CTagroveView>(IDR_MAINFRAME);
}

void CTagroveApp::LoadTypeTable() {
    ::LoadTypeTable(m_typeTable, "types.ini");
}

void CTagroveApp::ShowAboutBox() {
    CAboutDialog dlgAbout;
    dlgAbout.m_strAboutText = kAboutText;
    dlgAbout.DoModal();
}

CAboutDialog::CAboutDialog(QWidget* pParent) : CDialog(IDD_ABOUTBOX, pParent) {}

CAboutDialog::~CAboutDialog() = default;

void CAboutDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_ABOUT_TEXT, m_strAboutText);
}
