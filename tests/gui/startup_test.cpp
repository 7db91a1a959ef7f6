// Start-up: the preview notice and its suppression, the order of the type
// catalogue and the command line, the first document.
#include "app/mainfrm.h"
#include "app/tagrove.h"
#include "base/diag.h"
#include "framework/app.h"
#include "framework/doctemplate.h"
#include "framework/document.h"
#include "framework/modal.h"
#include "res/resource.h"
#include "support/appfixture.h"
#include "support/doubles.h"
#include "support/uihelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kSuppressKey = QStringLiteral("Special/SuppressPreviewWarning");

void WriteFile(const QString& strPath, const QByteArray& bytes) {
    QFile file(strPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

CFakeDoc* FakeDoc(CMainFrame* pFrame) {
    return static_cast<CFakeDoc*>(pFrame->GetActiveDocument());
}

struct SuppressionCase {
    const char* szName;
    std::optional<QVariant> value; // nullopt: absent
    bool bNoticeShown;
};

class PreviewSuppression : public AppFixture,
                           public ::testing::WithParamInterface<SuppressionCase> {};

TEST_P(PreviewSuppression, NoticeIsShownOnlyWhenTheValueIsAbsentOrZero) {
    const SuppressionCase& c = GetParam();
    if (c.value) {
        WriteSetting(kSuppressKey, *c.value);
    } else {
        RemoveSetting(kSuppressKey);
    }
    if (c.bNoticeShown) {
        Seam().AnswerDialog(IDD_PREVIEW, IDOK);
    }
    ASSERT_TRUE(StartApp());
    EXPECT_EQ(Seam().m_dialogs.size(), c.bNoticeShown ? 1u : 0u);
    EXPECT_NE(Frame(), nullptr);
    // The notice never writes anything unless its box was ticked.
    EXPECT_EQ(ReadSetting(kSuppressKey), c.value.value_or(QVariant()));
}

INSTANTIATE_TEST_SUITE_P(Values, PreviewSuppression,
                         ::testing::Values(SuppressionCase{"Absent", std::nullopt, true},
                                           SuppressionCase{"Zero", QVariant(0), true},
                                           SuppressionCase{"One", QVariant(1), false},
                                           SuppressionCase{"Two", QVariant(2), false},
                                           SuppressionCase{"MinusOne", QVariant(-1), false}),
                         [](const auto& info) { return std::string(info.param.szName); });

class PreviewNotice : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        RemoveSetting(kSuppressKey);
    }
};

TEST_F(PreviewNotice, ShowsItsTextsWithTheBoxClearedBeforeAnyMainWindow) {
    bool bMainWindowExisted = true;
    Seam().AnswerDialog(IDD_PREVIEW, IDOK,
                        [&](CDialog&) { bMainWindowExisted = GetApp()->GetMainWnd() != nullptr; });
    ASSERT_TRUE(StartApp());
    ASSERT_EQ(Seam().m_dialogs.size(), 1u);
    const ShownDialog& shown = Seam().m_dialogs[0];
    EXPECT_EQ(shown.strCaption, "Tagrove PREVIEW");
    std::vector<QString> texts;
    for (const ShownControl& control : shown.aControls) {
        texts.push_back(control.strText);
    }
    EXPECT_EQ(texts, (std::vector<QString>{
                         "OK", "Cancel", "This is a preview version of Tagrove",
                         "The majority of this program's features are not implemented yet.",
                         "Don't show me this again", ""}));
    EXPECT_EQ(shown.Find(IDC_DONT_SHOW_AGAIN)->nCheck, 0);
    EXPECT_FALSE(bMainWindowExisted);
}

TEST_F(PreviewNotice, OkWithTheBoxClearedWritesNothingAndShowsItAgainNextTime) {
    Seam().AnswerDialog(IDD_PREVIEW, IDOK);
    ASSERT_TRUE(StartApp());
    EXPECT_FALSE(HasSetting(kSuppressKey));
    CloseApp();

    Seam().AnswerDialog(IDD_PREVIEW, IDOK);
    ASSERT_TRUE(StartApp());
    EXPECT_EQ(Seam().m_dialogs.size(), 2u);
}

TEST_F(PreviewNotice, OkWithTheBoxTickedWritesOneAndIsNotShownAgain) {
    Seam().AnswerDialog(IDD_PREVIEW, IDOK,
                        [](CDialog& dlg) { dlg.CheckDlgButton(IDC_DONT_SHOW_AGAIN, 1); });
    ASSERT_TRUE(StartApp());
    EXPECT_EQ(ReadSetting(kSuppressKey).toInt(), 1);
    CloseApp();

    ASSERT_TRUE(StartApp());
    EXPECT_EQ(Seam().m_dialogs.size(), 1u);
}

TEST_F(PreviewNotice, CancelWithTheBoxTickedEndsStartUpAndWritesNothing) {
    Seam().AnswerDialog(IDD_PREVIEW, IDCANCEL,
                        [](CDialog& dlg) { dlg.CheckDlgButton(IDC_DONT_SHOW_AGAIN, 1); });
    EXPECT_FALSE(StartApp());
    EXPECT_EQ(Frame(), nullptr);
    EXPECT_FALSE(HasSetting(kSuppressKey));
    // Start-up ended before the catalogue.
    EXPECT_FALSE(QFile::exists(WorkPath("types.ini")));
}

// The real dialog, driven by keyboard and mouse.
TEST_F(PreviewNotice, RealDialogTickAndOkByMouse) {
    SetModalSeam(nullptr);
    WhenModal([](QWidget* pDialog) {
        auto* pBox = pDialog->findChild<QCheckBox*>(QString::number(IDC_DONT_SHOW_AGAIN));
        auto* pOk = pDialog->findChild<QPushButton*>(QString::number(IDOK));
        ASSERT_TRUE(pBox && pOk);
        QTest::mouseClick(pBox, Qt::LeftButton);
        QTest::mouseClick(pOk, Qt::LeftButton);
    });
    const bool bStarted = StartApp();
    SetModalSeam(&Seam());
    ASSERT_TRUE(bStarted);
    EXPECT_EQ(ReadSetting(kSuppressKey).toInt(), 1);
}

TEST_F(PreviewNotice, RealDialogEscapeEndsStartUpEvenWithTheBoxTicked) {
    SetModalSeam(nullptr);
    WhenModal([](QWidget* pDialog) {
        QTest::mouseClick(pDialog->findChild<QCheckBox*>(QString::number(IDC_DONT_SHOW_AGAIN)),
                          Qt::LeftButton);
        QTest::keyClick(pDialog, Qt::Key_Escape);
    });
    const bool bStarted = StartApp();
    SetModalSeam(&Seam());
    EXPECT_FALSE(bStarted);
    EXPECT_FALSE(HasSetting(kSuppressKey));
}

// The settings file is a FIFO: opening it to read waits for a writer, to
// write for a reader, for ever. If start-up still waits on it after a grace
// time, the other end is opened once, so that the test fails rather than
// hangs.
class SettingsFifo : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        m_path = QFile::encodeName(SettingsFilePath());
        ASSERT_EQ(::unlink(m_path.constData()), 0);
        ASSERT_EQ(::mkfifo(m_path.constData(), 0600), 0);
        m_rescuer = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (m_done.wait_for(lock, std::chrono::seconds(10), [this] { return m_bDone; })) {
                return;
            }
            for (int nMode : {O_WRONLY, O_RDONLY}) {
                const int fd = ::open(m_path.constData(), nMode | O_NONBLOCK);
                if (fd >= 0) {
                    m_bRescued = m_bRescued || nMode == O_WRONLY;
                    ::close(fd);
                }
            }
        });
    }

    void TearDown() override {
        {
            std::lock_guard lock(m_mutex);
            m_bDone = true;
        }
        m_done.notify_one();
        m_rescuer.join();
        AppFixture::TearDown();
    }

    QByteArray m_path;
    std::thread m_rescuer;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_bDone = false;
    std::atomic<bool> m_bRescued = false;
};

TEST_F(SettingsFifo, IsLeftAloneAndTheDefaultsAreUsed) {
    // The default of the suppression value: the notice, whose tick would be
    // written to a store that works.
    Seam().AnswerDialog(IDD_PREVIEW, IDOK,
                        [](CDialog& dlg) { dlg.CheckDlgButton(IDC_DONT_SHOW_AGAIN, 1); });
    WriteFile(WorkPath("a.dat"), "data");
    ASSERT_TRUE(StartApp({WorkPath("a.dat")}, MakeProbeTemplate));
    EXPECT_EQ(Seam().m_dialogs.size(), 1u);
    EXPECT_EQ(Frame()->windowTitle(), "a.dat - Tagrove");
    CloseApp();
    EXPECT_FALSE(m_bRescued) << "start-up waited on the settings FIFO";
    struct stat info {};
    ASSERT_EQ(::stat(m_path.constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

using StartUp = AppFixture;

TEST_F(StartUp, WithoutACommandLineTheFirstDocumentIsNewAndUntitled) {
    ASSERT_TRUE(StartApp({}, MakeProbeTemplate));
    ASSERT_NE(Frame(), nullptr);
    EXPECT_TRUE(Frame()->isVisible());
    EXPECT_EQ(Frame()->windowTitle(), "Untitled - Tagrove");
    EXPECT_EQ(FakeDoc(Frame())->m_nNewDocuments, 1);
    EXPECT_EQ(FakeDoc(Frame())->m_nLoads, 0);
    EXPECT_EQ(static_cast<CProbeView*>(Frame()->GetActiveView())->m_nInitialUpdates, 1);
}

TEST_F(StartUp, TheCatalogueIsLoadedBeforeTheCommandLineFileAndOnlyOnce) {
    WriteFile(WorkPath("a.dat"), "data");
    ASSERT_TRUE(StartApp({WorkPath("a.dat")}, MakeProbeTemplate));
    // types.ini was missing: the 42 built-in rows were written and read back
    // before the file was loaded.
    EXPECT_EQ(FakeDoc(Frame())->m_nTypeCountAtLoad, 42);
    EXPECT_TRUE(QFile::exists(WorkPath("types.ini")));

    // A catalogue changed during the run is not read again.
    WriteFile(WorkPath("types.ini"), "ABCD first\r\n");
    Seam().AnswerOpenFile(WorkPath("a.dat"));
    ASSERT_TRUE(Frame()->ExecuteCommand(ID_FILE_OPEN));
    EXPECT_EQ(FakeDoc(Frame())->m_nLoads, 2);
    EXPECT_EQ(FakeDoc(Frame())->m_nTypeCountAtLoad, 42);
}

TEST_F(StartUp, CommandLineFileIsOpenedAndJoinsTheRecentList) {
    WriteFile(WorkPath("a.dat"), "data");
    ASSERT_TRUE(StartApp({WorkPath("a.dat")}, MakeProbeTemplate));
    EXPECT_EQ(Frame()->windowTitle(), "a.dat - Tagrove");
    EXPECT_EQ(FakeDoc(Frame())->m_strLastPath, WorkPath("a.dat"));
    EXPECT_EQ(ReadSetting("Recent File List/File1").toString(), WorkPath("a.dat"));
}

TEST_F(StartUp, CommandLineFileThatFailsLeavesAnUntitledDocumentAndStartUpGoesOn) {
    ASSERT_TRUE(StartApp({WorkPath("missing.dat")}, MakeProbeTemplate));
    ASSERT_NE(Frame(), nullptr);
    ASSERT_EQ(Seam().m_messageBoxes.size(), 1u);
    EXPECT_EQ(Seam().m_messageBoxes[0].strText, "cannot load missing.dat");
    EXPECT_EQ(Seam().m_messageBoxes[0].strCaption, "Tagrove");
    EXPECT_EQ(Frame()->windowTitle(), "Untitled - Tagrove");
    EXPECT_FALSE(HasSetting("Recent File List/File1"));
    // The views are refreshed from whatever the document holds.
    EXPECT_EQ(static_cast<CProbeView*>(Frame()->GetActiveView())->m_nInitialUpdates, 1);
}

TEST_F(StartUp, SwitchesAreNeverFileNamesAndTheFirstOtherArgumentIsTheFile) {
    struct Case {
        const char* szWhy;
        QStringList args;
        const char* szOpened; // nullptr: a new, untitled document
    };
    const Case aCases[] = {
        {"an unknown switch alone is ignored", {"--frobnicate"}, nullptr},
        {"a lone dash is a switch", {"-"}, nullptr},
        {"a switch before the file", {"-x", "a.dat"}, "a.dat"},
        {"a switch with a value after the file", {"a.dat", "--types=b.dat"}, "a.dat"},
        {"the first of two files", {"a.dat", "b.dat"}, "a.dat"},
        {"after a double dash, a dash begins a file name", {"--", "-a.dat", "b.dat"}, "-a.dat"},
        {"a second double dash is a file name", {"--", "--"}, "--"},
        {"a switch after the double dash is a file name", {"--", "--help"}, "--help"},
    };
    WriteFile(WorkPath("a.dat"), "data");
    WriteFile(WorkPath("b.dat"), "data");
    WriteFile(WorkPath("-a.dat"), "data");
    WriteFile(WorkPath("--"), "data");
    WriteFile(WorkPath("--help"), "data");
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szWhy);
        ASSERT_TRUE(StartApp(c.args, MakeProbeTemplate));
        EXPECT_TRUE(Seam().m_messageBoxes.empty());
        if (c.szOpened == nullptr) {
            EXPECT_EQ(FakeDoc(Frame())->m_nLoads, 0);
            EXPECT_EQ(Frame()->windowTitle(), "Untitled - Tagrove");
        } else {
            EXPECT_EQ(FakeDoc(Frame())->m_strLastPath.toStdString(),
                      WorkPath(c.szOpened).toStdString());
        }
        CloseApp();
        Seam().m_messageBoxes.clear();
    }
}

TEST_F(StartUp, RelativeCommandLinePathIsOpenedByItsFullPath) {
    WriteFile(WorkPath("rel.dat"), "data");
    ASSERT_TRUE(StartApp({"rel.dat"}, MakeProbeTemplate));
    EXPECT_EQ(FakeDoc(Frame())->m_strLastPath, WorkPath("rel.dat"));
    EXPECT_EQ(Frame()->GetActiveDocument()->GetPathName(), WorkPath("rel.dat"));
}

// A frame whose status bar is taken before the main frame makes its own, so
// that the main frame's creation of the bar fails.
class CBarTakenFrame : public CMainFrame {
protected:
    int OnCreate(CCreateParams& cs) override {
        m_wndStatusBar.Create(this, 0, 1);
        return CMainFrame::OnCreate(cs);
    }
};

TEST_F(StartUp, StatusBarThatCannotBeMadeFailsTheWindowAndStartUp) {
    std::string strTraces;
    diag::SetTraceHandler([&](const char* szText) { strTraces += szText; });
    const bool bStarted = StartApp({}, [] {
        return MakeSingleDocTemplate<CFakeDoc, CBarTakenFrame, CProbeView>(IDR_MAINFRAME);
    });
    diag::SetTraceHandler({});
    EXPECT_FALSE(bStarted);
    EXPECT_EQ(Frame(), nullptr);
#ifndef NDEBUG // debug traces are compiled out otherwise
    EXPECT_EQ(strTraces, "Failed to create status bar\n");
#endif
}

// The program itself, as a shell or a script starts it: no display, and a
// home and working directory of its own that must stay empty. Had it made an
// application, it would have died for want of a display; had it read or
// written settings or types.ini, something would show in those folders.
TEST(CommandLineSwitches, HelpAndVersionPrintAndExitBeforeAnyWindowDisplayOrSettings) {
    struct Case {
        const char* szWhy;
        QStringList args;
        std::string strOutput;
    };
    const std::string usage(kUsageText);
    const std::string version("tagrove " TAGROVE_VERSION "\n");
    const Case aCases[] = {
        {"--help", {"--help"}, usage},
        {"-h", {"-h"}, usage},
        {"--version", {"--version"}, version},
        {"an unknown switch is ignored", {"--frobnicate", "--version"}, version},
        {"after a file name", {"missing.dat", "--help"}, usage},
        {"the first of the two counts", {"--version", "--help"}, version},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szWhy);
        QTemporaryDir home;
        QTemporaryDir work;
        ASSERT_TRUE(home.isValid() && work.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* szName : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
            env.remove(QString::fromLatin1(szName));
        }
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
        QProcess program;
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(work.path());
        program.start(QStringLiteral(TAGROVE_PROGRAM), c.args);
        ASSERT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        EXPECT_EQ(program.readAllStandardOutput().toStdString(), c.strOutput);
        EXPECT_EQ(program.readAllStandardError().toStdString(), "");
        const auto everything = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden;
        EXPECT_TRUE(QDir(home.path()).entryList(everything).isEmpty());
        EXPECT_TRUE(QDir(work.path()).entryList(everything).isEmpty());
    }
}

} // namespace
