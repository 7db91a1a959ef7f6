#include "support/appfixture.h"

#include "app/mainfrm.h"
#include "app/tagrove.h"
#include "framework/doctemplate.h"
#include "framework/modal.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>

#include <ftw.h>
#include <unistd.h>

namespace {

// Removes a folder and all it holds by the names' bytes. QTemporaryDir
// removes by names read as text, and leaves behind every one that is not
// UTF-8 ("lat\xE9.dat"), and so the folders that hold one.
void RemoveTree(const QString& strPath) {
    const auto remove = [](const char* szPath, const struct stat*, int nType, FTW*) {
        if (nType == FTW_DP || nType == FTW_DNR) {
            ::rmdir(szPath);
        } else {
            ::unlink(szPath);
        }
        return 0; // on to the rest, whatever one removal said
    };
    ::nftw(QFile::encodeName(strPath).constData(), remove, 16, FTW_DEPTH | FTW_PHYS);
}

// The program's application with another document template.
class CTestApp : public CTagroveApp {
public:
    explicit CTestApp(std::function<std::unique_ptr<CSingleDocTemplate>()> makeTemplate)
        : m_makeTemplate(std::move(makeTemplate)) {}

protected:
    std::unique_ptr<CSingleDocTemplate> CreateDocTemplate() override { return m_makeTemplate(); }

private:
    std::function<std::unique_ptr<CSingleDocTemplate>()> m_makeTemplate;
};

} // namespace

void AppFixture::SetUp() {
    ASSERT_TRUE(m_workDir.isValid());
    ASSERT_TRUE(m_settingsDir.isValid());
    m_workDir.setAutoRemove(false);
    m_settingsDir.setAutoRemove(false);
    m_strOldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(WorkDir()));
    m_oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    m_bHadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_settingsDir.path()));
    SetModalSeam(&m_seam);
    WriteSetting(QStringLiteral("Special/SuppressPreviewWarning"), 1);
}

void AppFixture::TearDown() {
    m_pApp.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetModalSeam(nullptr);
    QDir::setCurrent(m_strOldCwd);
    if (m_bHadConfigHome) {
        qputenv("XDG_CONFIG_HOME", m_oldConfigHome);
    } else {
        qunsetenv("XDG_CONFIG_HOME");
    }
    RemoveTree(m_workDir.path());
    RemoveTree(m_settingsDir.path());
}

bool AppFixture::StartApp(const QStringList& args, TemplateFactory makeTemplate) {
    if (makeTemplate) {
        m_pApp = std::make_unique<CTestApp>(std::move(makeTemplate));
    } else {
        m_pApp = std::make_unique<CTagroveApp>();
    }
    m_pApp->SetCommandLine(args);
    return m_pApp->InitInstance();
}

void AppFixture::CloseApp() {
    if (CMainFrame* pFrame = Frame()) {
        pFrame->close();
    }
    m_pApp.reset();
}

CMainFrame* AppFixture::Frame() const {
    return m_pApp ? static_cast<CMainFrame*>(m_pApp->GetMainWnd()) : nullptr;
}

QString AppFixture::WorkPath(const QString& strName) const {
    return m_workDir.filePath(strName);
}

QString AppFixture::SettingsFilePath() const {
    return m_settingsDir.filePath(QStringLiteral("Tagrove/Tagrove.ini"));
}

QVariant AppFixture::ReadSetting(const QString& strKey) const {
    QSettings settings(SettingsFilePath(), QSettings::IniFormat);
    return settings.value(strKey);
}

bool AppFixture::HasSetting(const QString& strKey) const {
    QSettings settings(SettingsFilePath(), QSettings::IniFormat);
    return settings.contains(strKey);
}

void AppFixture::WriteSetting(const QString& strKey, const QVariant& value) {
    QSettings settings(SettingsFilePath(), QSettings::IniFormat);
    settings.setValue(strKey, value);
    settings.sync();
}

void AppFixture::RemoveSetting(const QString& strKey) {
    QSettings settings(SettingsFilePath(), QSettings::IniFormat);
    settings.remove(strKey);
    settings.sync();
}
