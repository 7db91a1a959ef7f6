// New, Open, the recent-file list and dropped files, through the document
// template, with a stand-in document that fails on demand.
#include "app/mainfrm.h"
#include "framework/document.h"
#include "res/resource.h"
#include "support/appfixture.h"
#include "support/doubles.h"
#include "support/uihelpers.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QUrl>

namespace {

class Documents : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // Five files that load, one more than the recent list holds, so that opening them all
        // pushes one out. The bad.dat written after them is the one whose load fails.
        for (const char* szName : {"a.dat", "b.dat", "c.dat", "d.dat", "e.dat"}) {
            WriteFile(szName, "data");
        }
        WriteFile("bad.dat", "bad data");
    }

    void WriteFile(const char* szName, const QByteArray& bytes) {
        // The file closes as it goes out of scope, so its bytes are on disk before the program is
        // asked to open it.
        QFile file(WorkPath(QString::fromLatin1(szName)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // File > Open as a user does it, answering the open-file dialog.
    void Open(const char* szName) {
        // The answer has to be waiting before the key is pressed, because the open-file dialog
        // runs inside that key press.
        Seam().AnswerOpenFile(WorkPath(QString::fromLatin1(szName)));
        QMenu* pFile = OpenMenu(Frame(), {"&File"});
        ASSERT_NE(pFile, nullptr);
        QTest::keyClick(pFile, Qt::Key_O);
    }

    // The unchecked casts here and in View hold only for an app started with MakeProbeTemplate.
    // Call them afresh after a restart: the objects go with the app.
    CFakeDoc* Doc() const { return static_cast<CFakeDoc*>(Frame()->GetActiveDocument()); }
    CProbeView* View() const { return static_cast<CProbeView*>(Frame()->GetActiveView()); }

    // The recent-file entries of the File menu, as shown.
    std::vector<QString> RecentItems() {
        std::vector<QString> texts;
        for (const ShownMenuItem& item : ReadMenu(Frame(), {"&File"})) {
            // The four IDs are taken as one unbroken range. A disabled entry is marked, so that
            // the placeholder of an empty list cannot pass for a file.
            if (item.nID >= ID_FILE_MRU_FILE1 && item.nID <= ID_FILE_MRU_FILE4) {
                texts.push_back(item.bEnabled ? item.strText : item.strText + " [off]");
            }
        }
        return texts;
    }

    QString Entry(int n, const char* szName) const {
        // Entry(1, "a.dat") gives "&1 " and the full path. The path goes in last, so a percent
        // sign in it is not taken for a place marker.
        return QStringLiteral("&%1 %2").arg(n).arg(WorkPath(QString::fromLatin1(szName)));
    }

    // A file of the working directory as a file manager's drag names it.
    QString FileUrl(const char* szName) const {
        // Encoded as a URL, so a space in the working directory travels as %20 and the drop has to
        // decode it.
        return QString::fromLatin1(
            QUrl::fromLocalFile(WorkPath(QString::fromLatin1(szName))).toEncoded());
    }

    // What the user has seen of the program so far.
    struct Seen {
        std::vector<QString> messages;
        QString strTitle;
        std::vector<QString> recent;
        QString strLoadedPath;
        int nLoads = 0;
        bool bWaitCursorAtLoad = false;
        int nInitialUpdates = 0;
        // Compares every member, so a field added to Seen joins the comparison by itself, provided
        // Record fills it.
        bool operator==(const Seen&) const = default;
    };
    // Copies values and keeps no pointers, so a record outlives CloseApp and can be held against
    // one from a later run.
    Seen Record() {
        Seen seen;
        for (const ShownMessageBox& box : Seam().m_messageBoxes) {
            seen.messages.push_back(box.strCaption + ": " + box.strText);
        }
        seen.strTitle = Frame()->windowTitle();
        seen.recent = RecentItems();
        seen.strLoadedPath = Doc()->m_strLastPath;
        seen.nLoads = Doc()->m_nLoads;
        seen.bWaitCursorAtLoad = Doc()->m_bWaitCursorAtLoad;
        seen.nInitialUpdates = View()->m_nInitialUpdates;
        return seen;
    }
};

TEST_F(Documents, OpenAsksForAVeskarDataFileAndShowsItsNameInTheTitle) {
    ASSERT_TRUE(StartApp({}, MakeProbeTemplate));
    Open("a.dat");
    ASSERT_EQ(Seam().m_openFileFilters.size(), 1u);
    EXPECT_EQ(Seam().m_openFileFilters[0], "Veskar Data Files (*.dat)");
    EXPECT_EQ(Doc()->m_strLastPath, WorkPath("a.dat"));
    EXPECT_EQ(Frame()->windowTitle(), "a.dat - Tagrove");
    // One update for the untitled document at the start and one for the opened file.
    EXPECT_EQ(View()->m_nInitialUpdates, 2);
}

TEST_F(Documents, CancelledOpenChangesNothing) {
    ASSERT_TRUE(StartApp({}, MakeProbeTemplate));
    Seam().AnswerOpenFile(QString());
    // The command counts as handled even though the user backed out, so this must be true while
    // the counts below stay as they were at the start.
    ASSERT_TRUE(Frame()->ExecuteCommand(ID_FILE_OPEN));
    EXPECT_EQ(Doc()->m_nLoads, 0);
    EXPECT_EQ(View()->m_nInitialUpdates, 1);
    EXPECT_EQ(Frame()->windowTitle(), "Untitled - Tagrove");
}

TEST_F(Documents, FailedOpenLeavesAnUntitledDocumentOutOfTheRecentList) {
    ASSERT_TRUE(StartApp({}, MakeProbeTemplate));
    // A file that loads comes first, so the failure has a title and a path to clear, and the
    // recent list an entry to keep.
    Open("a.dat");
    Open("bad.dat");
    ASSERT_EQ(Seam().m_messageBoxes.size(), 1u);
    EXPECT_EQ(Seam().m_messageBoxes[0].strText, "cannot load bad.dat");
    EXPECT_EQ(Frame()->windowTitle(), "Untitled - Tagrove");
    EXPECT_EQ(Doc()->GetPathName(), QString());
    EXPECT_EQ(RecentItems(), (std::vector<QString>{Entry(1, "a.dat")}));
    // The views were refreshed after the failed load as after any other.
    EXPECT_EQ(View()->m_nInitialUpdates, 3);
}

TEST_F(Documents, AWaitCursorShowsWhileAFileLoads) {
    ASSERT_TRUE(StartApp({}, MakeProbeTemplate));
    Open("a.dat");
    // The document noted the cursor during its load; by now it is gone, and the next check is that
    // it was really taken off.
    EXPECT_TRUE(Doc()->m_bWaitCursorAtLoad);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(Documents, NewAfterAFileGivesAnUntitledDocument) {
    ASSERT_TRUE(StartApp({}, MakeProbeTemplate));
    Open("a.dat");
    QMenu* pFile = OpenMenu(Frame(), {"&File"});
    ASSERT_NE(pFile, nullptr);
    QTest::keyClick(pFile, Qt::Key_N);
    EXPECT_EQ(Frame()->windowTitle(), "Untitled - Tagrove");
    // The first new document is the one made at the start, the second comes from the menu.
    EXPECT_EQ(Doc()->m_nNewDocuments, 2);
    EXPECT_EQ(View()->m_nInitialUpdates, 3);
    // The file stays in the recent list.
    EXPECT_EQ(RecentItems(), (std::vector<QString>{Entry(1, "a.dat")}));
}

TEST_F(Documents, RecentListKeepsFourNewestFirstAndAReopenedFileMovesToTheFront) {
    ASSERT_TRUE(StartApp({}, MakeProbeTemplate));
    EXPECT_EQ(RecentItems(), (std::vector<QString>{"Recent File [off]"}));

    // Five files for four places: a.dat, the oldest, drops off the end.
    for (const char* szName : {"a.dat", "b.dat", "c.dat", "d.dat", "e.dat"}) {
        Open(szName);
    }
    EXPECT_EQ(RecentItems(), (std::vector<QString>{Entry(1, "e.dat"), Entry(2, "d.dat"),
                                                   Entry(3, "c.dat"), Entry(4, "b.dat")}));
    // c.dat moves up from third place and appears once. The files that were ahead of it shift
    // down, and b.dat behind it keeps its place.
    Open("c.dat");
    EXPECT_EQ(RecentItems(), (std::vector<QString>{Entry(1, "c.dat"), Entry(2, "e.dat"),
                                                   Entry(3, "d.dat"), Entry(4, "b.dat")}));
    // The settings count from 1 and are already up to date while the program is still running.
    EXPECT_EQ(ReadSetting("Recent File List/File1").toString(), WorkPath("c.dat"));
    EXPECT_EQ(ReadSetting("Recent File List/File4").toString(), WorkPath("b.dat"));
}

TEST_F(Documents, RecentEntryOpensItsFileAndTheListSurvivesARestart) {
    ASSERT_TRUE(StartApp({}, MakeProbeTemplate));
    Open("a.dat");
    Open("b.dat");
    CloseApp();

    ASSERT_TRUE(StartApp({}, MakeProbeTemplate));
    EXPECT_EQ(RecentItems(), (std::vector<QString>{Entry(1, "b.dat"), Entry(2, "a.dat")}));
    QMenu* pFile = OpenMenu(Frame(), {"&File"});
    ASSERT_NE(pFile, nullptr);
    // The highlight comes before the key, because the prompt can be read only while the menu is
    // open.
    ASSERT_TRUE(HighlightMenuItem(pFile, Entry(2, "a.dat")));
    EXPECT_EQ(PaneText(Frame()), "Open this document");
    // The digit is the entry's access key, as in "&2 ".
    QTest::keyClick(pFile, Qt::Key_2);
    EXPECT_EQ(Doc()->m_strLastPath, WorkPath("a.dat"));
    EXPECT_EQ(Frame()->windowTitle(), "a.dat - Tagrove");
    EXPECT_EQ(RecentItems(), (std::vector<QString>{Entry(1, "a.dat"), Entry(2, "b.dat")}));
}

TEST_F(Documents, RecentEntryThatNoLongerLoadsLeavesTheList) {
    ASSERT_TRUE(StartApp({}, MakeProbeTemplate));
    Open("a.dat");
    Open("b.dat");
    ASSERT_TRUE(QFile::remove(WorkPath("a.dat")));
    // b.dat was opened last, so the deleted a.dat is the second entry.
    ASSERT_TRUE(Frame()->ExecuteCommand(ID_FILE_MRU_FILE2));
    EXPECT_EQ(Seam().m_messageBoxes.size(), 1u);
    EXPECT_EQ(RecentItems(), (std::vector<QString>{Entry(1, "b.dat")}));
    // The stored value must go too; left behind, it would bring the dead entry back at the next
    // start.
    EXPECT_FALSE(HasSetting("Recent File List/File2"));
}

TEST_F(Documents, ADroppedFileOpensExactlyAsFileOpenOfItsPathWould) {
    // One file that loads and one that fails, so the two ways in are compared on the error path as
    // well.
    for (const char* szName : {"a.dat", "bad.dat"}) {
        SCOPED_TRACE(szName);
        // The list outlives CloseApp in the settings, so it is cleared before both runs to give
        // them the same start.
        RemoveSetting("Recent File List");
        ASSERT_TRUE(StartApp({}, MakeProbeTemplate));
        Open("b.dat");
        Open(szName);
        const Seen byMenu = Record();
        CloseApp();
        // The messages are kept by the seam and not by the app; without this the second run would
        // count those of the first.
        Seam().m_messageBoxes.clear();

        RemoveSetting("Recent File List");
        ASSERT_TRUE(StartApp({}, MakeProbeTemplate));
        Open("b.dat");
        // The drop is taken for bad.dat too: whether the file then loads plays no part in
        // accepting it.
        ASSERT_TRUE(DropUrls(Frame(), {FileUrl(szName)}));
        EXPECT_EQ(Record(), byMenu);
        // Guards against two records that agree only because nothing was loaded. b.dat is one load
        // and the file under test the other, counted even when it fails.
        EXPECT_EQ(Record().nLoads, 2);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        CloseApp();
        Seam().m_messageBoxes.clear();
    }
}

TEST_F(Documents, DropsTakeLocalFilesOnlyTheFirstOfThemAndNoneUnderAModalWindow) {
    ASSERT_TRUE(StartApp({}, MakeProbeTemplate));
    EXPECT_FALSE(DropUrls(Frame(), {"https://example.org/a.dat"}));
    EXPECT_EQ(Doc()->m_nLoads, 0);

    // The web address is passed over, b.dat is the first local file, and c.dat after it is
    // ignored, hence a single load.
    ASSERT_TRUE(
        DropUrls(Frame(), {"https://example.org/a.dat", FileUrl("b.dat"), FileUrl("c.dat")}));
    EXPECT_EQ(Doc()->m_nLoads, 1);
    EXPECT_EQ(Doc()->m_strLastPath, WorkPath("b.dat"));

    // The about box is up: its loop must not see the document change.
    SetModalSeam(nullptr);
    // Starts as true, so the check below fails if the drop was never tried.
    bool bTaken = true;
    WhenModal([&](QWidget*) { bTaken = DropUrls(Frame(), {FileUrl("a.dat")}); });
    Frame()->ExecuteCommand(ID_APP_ABOUT);
    SetModalSeam(&Seam());
    EXPECT_FALSE(bTaken);
    // Still the one load of b.dat from before the about box.
    EXPECT_EQ(Doc()->m_nLoads, 1);
}

} // namespace
