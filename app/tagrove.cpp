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

#ifndef TAGROVE_VERSION
#define TAGROVE_VERSION "(unknown version)"
#endif

const char kUsageText[] =
    "Usage: tagrove [OPTION]... [FILE]\n"
    "Browse the resources of Veskar data files (.dat) by name and type.\n"
    "\n"
    "Tagrove opens FILE, a packed level-data file of the game Veskar, and shows\n"
    "every resource by name in a tree, grouped under its four-character type tag,\n"
    "with its properties and a search by name. File > Open, the recent-file list\n"
    "and a file dropped onto the window open others. The program reads data\n"
    "files and never writes them.\n"
    "\n"
    "The type descriptions come from types.ini in the working directory, which\n"
    "is written with the 42 built-in types when it is missing.\n"
    "\n"
    "Arguments that begin with '-' are options, never file names, up to a '--',\n"
    "after which every argument is a file name. Besides the options below, the\n"
    "standard options of Qt (such as -style STYLE) are taken; any other option\n"
    "is ignored. Of several files, the first is opened.\n"
    "\n"
    "Options:\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n";

const char kVersionText[] = "tagrove " TAGROVE_VERSION "\n";

CTagroveApp::CTagroveApp() {
    AddCommandHandler(ID_APP_ABOUT, [this] { ShowAboutBox(); });
    AddCommandHandler(ID_FILE_NEW, [this] { OnFileNew(); });
    AddCommandHandler(ID_FILE_OPEN, [this] { OnFileOpen(); });
}

CTagroveApp::~CTagroveApp() = default;

CTagroveApp* GetTagroveApp() {
    return static_cast<CTagroveApp*>(GetApp());
}

bool CTagroveApp::InitInstance() {
    SetRegistryKey(QStringLiteral("Tagrove"));
    LoadStdProfileSettings(4);

    const QString strSection = QStringLiteral("Special");
    const QString strEntry = QStringLiteral("SuppressPreviewWarning");
    if (GetProfileInt(strSection, strEntry, 0) == 0) {
        CPreviewDialog dlg;
        dlg.m_bDontShowAgain = 0;
        if (dlg.DoModal() != IDOK) {
            return false;
        }
        if (dlg.m_bDontShowAgain) {
            WriteProfileInt(strSection, strEntry, 1);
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
    pMainWnd->DragAcceptFiles();
    pMainWnd->show();
    pMainWnd->activateWindow();
    pMainWnd->repaint();
    return true;
}

std::unique_ptr<CSingleDocTemplate> CTagroveApp::CreateDocTemplate() {
    // The view groups by the catalogue this object holds.
    return std::make_unique<CSingleDocTemplate>(
        IDR_MAINFRAME, [] { return std::make_unique<CTagroveDoc>(); },
        [] { return std::make_unique<CMainFrame>(); },
        [this]() -> CView* { return new CTagroveView(m_typeTable); });
}

void CTagroveApp::LoadTypeTable() {
    ::LoadTypeTable(m_typeTable, kTypeFileName);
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
