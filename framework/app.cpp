#include "framework/app.h"

#include "framework/doctemplate.h"
#include "framework/document.h"
#include "framework/filenames.h"
#include "framework/framewnd.h"
#include "framework/modal.h"
#include "framework/recentfiles.h"
#include "framework/stdids.h"
#include "framework/strings.h"

#include <QApplication>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace {

CApp* g_pApp = nullptr;

} // namespace

CApp* GetApp() {
    return g_pApp;
}

CApp::CApp() : m_strAppTitle(LoadString(IDS_APP_TITLE)) {
    g_pApp = this;
    for (int i = 0; i <= ID_FILE_MRU_FILE4 - ID_FILE_MRU_FILE1; ++i) {
        AddCommandHandler(ID_FILE_MRU_FILE1 + i, [this, i] { OnOpenRecentFile(i); });
        AddUpdateHandler(ID_FILE_MRU_FILE1 + i,
                         [this](CCmdUI* pCmdUI) { OnUpdateRecentFileMenu(pCmdUI); });
    }
    AddCommandHandler(ID_APP_EXIT, [this] { OnAppExit(); });
}

CApp::~CApp() {
    // Frame, view and document go before the settings they may write to.
    m_pDocTemplate.reset();
    m_pMainWnd = nullptr;
    if (g_pApp == this) {
        g_pApp = nullptr;
    }
}

bool CApp::InitInstance() {
    return true;
}

int CApp::Run() {
    return QApplication::exec();
}

void CApp::SetRegistryKey(const QString& strKey) {
    // The user's file where QSettings would keep it, opened by name: a
    // QSettings for an organisation reads the organisation's and the
    // system's files too, each a file that could block it.
    const QString strPath =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
        strKey + QLatin1Char('/') + m_strAppTitle + QStringLiteral(".ini");
    // QSettings opens the file as it is made, and the open of a FIFO waits
    // for a writer for ever; a device or a directory is no store either.
    // Such a file is left alone: the defaults are used, nothing is written.
    const QFileInfo file(strPath);
    if (file.exists() && !file.isFile()) {
        m_pSettings.reset();
        return;
    }
    m_pSettings = std::make_unique<QSettings>(strPath, QSettings::IniFormat);
}

void CApp::LoadStdProfileSettings(int nMaxMRU) {
    m_pRecentFileList = std::make_unique<CRecentFileList>(nMaxMRU);
    if (m_pSettings) {
        m_pRecentFileList->ReadList(*m_pSettings);
    }
}

int CApp::GetProfileInt(const QString& strSection, const QString& strEntry, int nDefault) const {
    if (!m_pSettings) {
        return nDefault;
    }
    const QVariant value = m_pSettings->value(strSection + QLatin1Char('/') + strEntry);
    if (!value.isValid()) {
        return nDefault;
    }
    // A value that is not a number reads as absent, as a store of typed
    // values would give it.
    bool bOk = false;
    const int nValue = value.toInt(&bOk);
    return bOk ? nValue : nDefault;
}

bool CApp::WriteProfileInt(const QString& strSection, const QString& strEntry, int nValue) {
    if (!m_pSettings) {
        return false;
    }
    m_pSettings->setValue(strSection + QLatin1Char('/') + strEntry, nValue);
    m_pSettings->sync();
    return m_pSettings->status() == QSettings::NoError;
}

QString CApp::GetProfileString(const QString& strSection, const QString& strEntry,
                               const QString& strDefault) const {
    if (!m_pSettings) {
        return strDefault;
    }
    return m_pSettings->value(strSection + QLatin1Char('/') + strEntry, strDefault).toString();
}

bool CApp::WriteProfileString(const QString& strSection, const QString& strEntry,
                              const QString& strValue) {
    if (!m_pSettings) {
        return false;
    }
    m_pSettings->setValue(strSection + QLatin1Char('/') + strEntry, strValue);
    m_pSettings->sync();
    return m_pSettings->status() == QSettings::NoError;
}

void CApp::AddDocTemplate(std::unique_ptr<CSingleDocTemplate> pTemplate) {
    m_pDocTemplate = std::move(pTemplate);
}

CDocument* CApp::OpenDocumentFile(const QString& strPathName) {
    return m_pDocTemplate ? m_pDocTemplate->OpenDocumentFile(strPathName) : nullptr;
}

void CApp::AddToRecentFileList(const QString& strPathName) {
    if (!m_pRecentFileList) {
        return;
    }
    m_pRecentFileList->Add(strPathName);
    // Written at once, so that the list survives a run that does not end
    // normally.
    if (m_pSettings) {
        m_pRecentFileList->WriteList(*m_pSettings);
        m_pSettings->sync();
    }
}

void CCommandLineInfo::ParseParam(const QString& strParam) {
    if (!m_bOptionsEnded && strParam == QLatin1String("--")) {
        m_bOptionsEnded = true;
        return;
    }
    if (!m_bOptionsEnded && strParam.startsWith(QLatin1Char('-'))) {
        if (m_nShellCommand == AppHelp || m_nShellCommand == AppVersion) {
            return;
        }
        if (strParam == QLatin1String("--help") || strParam == QLatin1String("-h")) {
            m_nShellCommand = AppHelp;
        } else if (strParam == QLatin1String("--version")) {
            m_nShellCommand = AppVersion;
        }
        return;
    }
    if (m_nShellCommand == FileNew) {
        m_nShellCommand = FileOpen;
        m_strFileName = strParam;
    }
}

QStringList CommandLineArguments(int argc, const char* const* argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        args.append(DecodeFileName(QByteArray(argv[i])));
    }
    return args;
}

void ParseCommandLine(const QStringList& args, CCommandLineInfo& info) {
    for (const QString& strArg : args) {
        info.ParseParam(strArg);
    }
}

void CApp::SetCommandLine(const QStringList& args) {
    m_args = args;
}

void CApp::ParseCommandLine(CCommandLineInfo& info) const {
    ::ParseCommandLine(m_args, info);
}

bool CApp::ProcessShellCommand(const CCommandLineInfo& info) {
    if (!m_pDocTemplate) {
        return false;
    }
    switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
        OnFileNew();
        break;
    case CCommandLineInfo::FileOpen:
        OpenDocumentFile(info.m_strFileName);
        break;
    case CCommandLineInfo::AppHelp:
    case CCommandLineInfo::AppVersion:
        return false;
    }
    return m_pMainWnd != nullptr;
}

void CApp::OnFileNew() {
    if (m_pDocTemplate) {
        m_pDocTemplate->OpenDocumentFile(QString());
    }
}

void CApp::OnFileOpen() {
    if (!m_pDocTemplate) {
        return;
    }
    QString strFilter = m_pDocTemplate->GetDocString(CSingleDocTemplate::filterName);
    const QString strExt = m_pDocTemplate->GetDocString(CSingleDocTemplate::filterExt);
    if (!strFilter.contains(QLatin1Char('('))) {
        strFilter += QStringLiteral(" (*") + strExt + QLatin1Char(')');
    }
    const QString strPath = ModalSeam().RunOpenFileDialog(m_pMainWnd, strFilter);
    if (!strPath.isEmpty()) {
        OpenDocumentFile(strPath);
    }
}

void CApp::OnOpenRecentFile(int nIndex) {
    if (!m_pRecentFileList || nIndex >= m_pRecentFileList->GetCount()) {
        return;
    }
    const QString strPath = (*m_pRecentFileList)[nIndex];
    if (OpenDocumentFile(strPath)) {
        return;
    }
    // A file that no longer opens leaves the list.
    for (int i = 0; i < m_pRecentFileList->GetCount(); ++i) {
        if ((*m_pRecentFileList)[i] == strPath) {
            m_pRecentFileList->Remove(i);
            break;
        }
    }
    if (m_pSettings) {
        m_pRecentFileList->WriteList(*m_pSettings);
        m_pSettings->sync();
    }
}

void CApp::OnUpdateRecentFileMenu(CCmdUI* pCmdUI) const {
    const int nIndex = pCmdUI->m_nID - ID_FILE_MRU_FILE1;
    pCmdUI->Enable(m_pRecentFileList && nIndex < m_pRecentFileList->GetCount());
}

void CApp::OnAppExit() {
    if (m_pMainWnd) {
        m_pMainWnd->close();
    }
}
