// The fixture of the GUI tests: a temporary working directory, a temporary
// settings store (never the user's), the scripted modal seam installed, and
// the program started as start-up does.
//
//     TEST_F(AppFixture, Something) {
//         ASSERT_TRUE(StartApp({"file.dat"}));  // arguments after the program name
//         Frame()->ExecuteCommand(ID_EDIT_FIND);
//         EXPECT_EQ(Seam().m_dialogs.size(), 1u);
//     }
//
// The settings store starts with "Special/SuppressPreviewWarning" = 1, so
// that the preview notice stays away; a test of the notice removes or
// changes it before StartApp.
#pragma once

#include "app/tagrove.h"
#include "framework/doctemplate.h"
#include "support/scriptedseam.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

class CMainFrame;

class AppFixture : public ::testing::Test {
protected:
    using TemplateFactory = std::function<std::unique_ptr<CSingleDocTemplate>()>;

    void SetUp() override;
    void TearDown() override;

    // Makes the application object and runs its start-up with these
    // command-line arguments; returns what start-up returned. With a
    // factory, start-up registers that template instead of the program's
    // own (for test doubles).
    bool StartApp(const QStringList& args = {}, TemplateFactory makeTemplate = {});
    // Closes the main window as the close box does (OnClose runs) and
    // destroys the application object.
    void CloseApp();

    CTagroveApp* App() const { return m_pApp.get(); }
    CMainFrame* Frame() const; // the main window, or nullptr
    CScriptedModalSeam& Seam() { return m_seam; }

    // The temporary working directory and a path in it.
    QString WorkDir() const { return m_workDir.path(); }
    QString WorkPath(const QString& strName) const;

    // The settings store on disk ("Section/Value" keys).
    QVariant ReadSetting(const QString& strKey) const;
    bool HasSetting(const QString& strKey) const;
    void WriteSetting(const QString& strKey, const QVariant& value);
    void RemoveSetting(const QString& strKey);
    QString SettingsFilePath() const;

private:
    QTemporaryDir m_workDir;
    QTemporaryDir m_settingsDir;
    QString m_strOldCwd;
    QByteArray m_oldConfigHome;
    bool m_bHadConfigHome = false;
    CScriptedModalSeam m_seam;
    std::unique_ptr<CTagroveApp> m_pApp;
};
