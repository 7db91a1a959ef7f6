// The application object: the one object of the run, reached by GetApp().
// It holds the settings, the recent-file list, the document template and
// the main window, and takes the application-level commands.
//
// Start-up is the derived class's InitInstance; the framework's parts it
// calls (settings, command line, New, Open) are here. The base registers
// the recent-file commands (ID_FILE_MRU_FILE1..4, enabled while the list has
// entries) and Exit (ID_APP_EXIT: closes the main window as its close box
// does); New and Open are OnFileNew and OnFileOpen for the derived class to
// map.
#pragma once

#include "framework/cmdtarget.h"

#include <QString>
#include <QStringList>
#include <memory>

class CDocument;
class CFrameWnd;
class CRecentFileList;
class CSingleDocTemplate;
class QSettings;

// The command line as the framework understands it. An argument that begins
// with '-' is a switch, never a file name: "--help" (or "-h") asks for the
// usage text, "--version" for the version, and any other switch is ignored.
// The first argument that is not a switch is the file to open; later ones
// are ignored. Of --help and --version the first given counts, whatever else
// the line holds.
struct CCommandLineInfo {
    enum ShellCommand { FileNew, FileOpen, AppHelp, AppVersion };
    ShellCommand m_nShellCommand = FileNew;
    QString m_strFileName;
    // After "--" every argument is a file name, one that begins with '-' too.
    bool m_bOptionsEnded = false;

    // Takes one argument, in command-line order.
    void ParseParam(const QString& strParam);
};

// The arguments after the program's name (argv as main has it, after
// QApplication took its own options out, or before it is made), each as a
// file name of the system's bytes (DecodeFileName).
QStringList CommandLineArguments(int argc, const char* const* argv);
// Fills info from the arguments, in order.
void ParseCommandLine(const QStringList& args, CCommandLineInfo& info);

class CApp : public CCmdTarget {
public:
    // Becomes the application object; the title is string IDS_APP_TITLE.
    CApp();
    ~CApp() override;

    // The start-up hook: true to go on into the message loop.
    virtual bool InitInstance();
    // The message loop, until the main window closes; the exit code.
    int Run();

    const QString& GetAppTitle() const { return m_strAppTitle; }
    CFrameWnd* GetMainWnd() const { return m_pMainWnd; }
    void SetMainWnd(CFrameWnd* pFrame) { m_pMainWnd = pFrame; }

    // Settings -------------------------------------------------------------
    // The per-user store: the INI file <title>.ini in the folder strKey of
    // the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config),
    // where tests point it at a folder of their own. A settings file that is
    // not a regular file (a FIFO, a device, a folder) is not used: reads
    // give the defaults and writes fail.
    void SetRegistryKey(const QString& strKey);
    // Reads the recent-file list (nMaxMRU entries).
    void LoadStdProfileSettings(int nMaxMRU);
    int GetProfileInt(const QString& strSection, const QString& strEntry, int nDefault) const;
    bool WriteProfileInt(const QString& strSection, const QString& strEntry, int nValue);
    QString GetProfileString(const QString& strSection, const QString& strEntry,
                             const QString& strDefault = QString()) const;
    bool WriteProfileString(const QString& strSection, const QString& strEntry,
                            const QString& strValue);
    QSettings* GetSettings() const { return m_pSettings.get(); }

    // Documents --------------------------------------------------------------
    void AddDocTemplate(std::unique_ptr<CSingleDocTemplate> pTemplate);
    CSingleDocTemplate* GetDocTemplate() const { return m_pDocTemplate.get(); }
    CDocument* OpenDocumentFile(const QString& strPathName);
    void AddToRecentFileList(const QString& strPathName);
    CRecentFileList* GetRecentFileList() const { return m_pRecentFileList.get(); }

    // Command line ---------------------------------------------------------
    // The arguments after the program's name (CommandLineArguments); none
    // until they are set.
    void SetCommandLine(const QStringList& args);
    void ParseCommandLine(CCommandLineInfo& info) const;
    // New or open as the record says; false when no main window could be
    // made, and for --help and --version, which open nothing (the program's
    // main answers them before an application exists). A file that fails to
    // load leaves an untitled document and is no failure here.
    bool ProcessShellCommand(const CCommandLineInfo& info);

protected:
    // File > New: the one document becomes new and untitled.
    void OnFileNew();
    // File > Open: the open-file dialog (through the modal seam) with the
    // template's filter, then the open of the chosen file.
    void OnFileOpen();

private:
    void OnOpenRecentFile(int nIndex);
    void OnUpdateRecentFileMenu(CCmdUI* pCmdUI) const;
    void OnAppExit();

    QString m_strAppTitle;
    QStringList m_args;
    std::unique_ptr<QSettings> m_pSettings;
    std::unique_ptr<CRecentFileList> m_pRecentFileList;
    std::unique_ptr<CSingleDocTemplate> m_pDocTemplate;
    CFrameWnd* m_pMainWnd = nullptr;
};

// The application object, or nullptr when there is none.
CApp* GetApp();
