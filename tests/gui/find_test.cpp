// Find and Find Next: where a walk starts, which way it goes, wrapping, case,
// the stored lower-cased text, the not-found message, and the commands'
// states (Edit among them).
#include "docviewtesting.h"

#include "base/diag.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// The tests load a small data file of named entries, set the tree selection where a walk should
// start, queue an answer for the Find dialog and run the command. What was found is read back as
// an entry index from the tree's selection, or as kNotFound when a new message box came up. The
// answer has to be queued before the command, because the dialog opens while the command runs. The
// seam gathers dialogs and messages over a whole test, so checks compare counts or look at the
// last one.
constexpr int kNone = -2;   // nothing selected
constexpr int kBranch = -1; // a branch selected
// Same value as kBranch, but the two do not mix: kBranch goes into Select, this one comes out of
// Run.
constexpr int kNotFound = -1;

const char kNotFoundText[] = "Finished searching. Search string not found.";

class Find : public DocViewFixture {
protected:
    // Entries in list order; the tree shows them sorted, which the walk ignores.
    void StartWith(const std::vector<const char*>& names) {
        // One tag for all names puts them under one branch, which Select(kBranch) looks up by its
        // text.
        std::vector<datgen::Resource> resources;
        for (const char* szName : names) {
            resources.push_back(Named("QQQQ", szName));
        }
        // ASSERT_TRUE returns from the function it stands in, so this helper has to stay void.
        ASSERT_TRUE(StartApp({WriteDat("find.dat", resources)}));
    }

    // A value of 0 or more is an index into m_entries and must be below the number of entries
    // loaded; the two negative values are kept apart from it.
    void Select(int nWhat) {
        CTreeCtrl& tree = View()->GetTreeCtrl();
        if (nWhat == kNone) {
            tree.SelectItem(nullptr);
        } else if (nWhat == kBranch) {
            tree.SelectItem(Item("Unknown Data Types"));
        } else {
            tree.SelectItem(Doc()->m_entries[static_cast<std::size_t>(nWhat)].hTreeItem);
        }
    }

    // Confirms the Find dialog with these settings; nDirection 1 is "Up".
    void AnswerFind(const std::string& strText, bool bMatchCase, int nDirection) {
        // Captures by value, since the lambda runs only when the dialog opens, after this function
        // has returned.
        Seam().AnswerDialog(IDD_FIND, IDOK, [=](CDialog& dlg) {
            dlg.SetDlgItemText(IDC_FIND_TEXT, QString::fromLatin1(strText));
            dlg.CheckDlgButton(IDC_FIND_MATCH_CASE, bMatchCase ? 1 : 0);
            dlg.CheckDlgButton(nDirection == 1 ? IDC_FIND_UP : IDC_FIND_DOWN, 1);
        });
    }

    // The entry the command selected, or kNotFound when it showed the message.
    int Run(int nCommand) {
        // Messages from earlier runs stay in the list, so only growth tells that this command
        // showed one: a second miss in the same test takes the count from 1 to 2.
        const std::size_t nMessages = Seam().m_messageBoxes.size();
        CTreeNode* hBefore = View()->GetTreeCtrl().GetSelectedItem();
        Frame()->ExecuteCommand(nCommand);
        if (Seam().m_messageBoxes.size() != nMessages) {
            const ShownMessageBox& box = Seam().m_messageBoxes.back();
            EXPECT_EQ(box.strText, kNotFoundText);
            EXPECT_EQ(box.strCaption, "Tagrove");
            EXPECT_EQ(box.nType, MB_ICONINFORMATION);
            // A failed search must leave the selection where it was.
            EXPECT_EQ(View()->GetTreeCtrl().GetSelectedItem(), hBefore);
            return kNotFound;
        }
        return View()->FindEntryByItem(View()->GetTreeCtrl().GetSelectedItem());
    }

    // Refers into the seam's own list, so take it afresh after a command that opens another
    // dialog.
    const ShownDialog& LastFindDialog() { return Seam().m_dialogs.back(); }
};

// All cases share one document, so each sets its own selection and dialog answer first. Find Next
// goes on from the entry found before. From entry 2 toward higher, "alpha" passes over 3 "gamma",
// finds 4, wraps to 0, passes over 1 "beta" and ends on 2 again.
TEST_F(Find, WalksFromTheStartThroughTheListAndWraps) {
    struct Case {
        const char* szWhy;
        int nSelected;
        std::string strText;
        bool bMatchCase;
        int nDirection;
        std::vector<int> results; // of Find, then of each Find Next
    };
    const std::string strLong(33, 'a');
    // 0 "Alpha", 1 "beta", 2 "ALPHA_2", 3 "gamma", 4 "alphabet"
    const Case aCases[] = {
        {"from nothing, toward higher: entry 0 first", kNone, "alpha", false, 1, {0, 2, 4, 0}},
        {"from nothing, toward lower: the last entry first",
         kNone,
         "alpha",
         false,
         0,
         {4, 2, 0, 4}},
        {"from a branch as from nothing", kBranch, "alpha", false, 1, {0, 2}},
        {"from a branch toward lower", kBranch, "alpha", false, 0, {4}},
        {"from a resource: the entry after it", 2, "alpha", false, 1, {4, 0, 2}},
        {"from a resource toward lower", 2, "alpha", false, 0, {0, 4, 2}},
        {"from the last entry on to entry 0", 4, "alpha", false, 1, {0}},
        {"from entry 0 back to the last", 0, "alpha", false, 0, {4}},
        {"the selected entry itself comes last", 1, "beta", false, 1, {1}},
        {"with case: the only match, again on Find Next", kNone, "ALPHA", true, 1, {2, 2}},
        {"with case, lower-case text", kNone, "alpha", true, 0, {4, 4}},
        {"without case a capital text still matches", kNone, "ALPHA", false, 1, {0, 2}},
        {"an empty text matches the first entry tested", kNone, "", false, 1, {0, 1, 2}},
        {"an empty text toward lower", 3, "", true, 0, {2, 1}},
        {"a substring in the middle", kNone, "ph", false, 0, {4, 2, 0}},
        {"more than 32 characters never match", kNone, strLong, false, 1, {kNotFound, kNotFound}},
        {"no match: the message, and Find Next repeats it",
         3,
         "zzz",
         false,
         1,
         {kNotFound, kNotFound}},
    };
    // Without case "alpha" is in entries 0, 2 and 4; with case "ALPHA" is only in 2 and "alpha"
    // only in 4.
    StartWith({"Alpha", "beta", "ALPHA_2", "gamma", "alphabet"});
    for (const Case& c : aCases) {
        Select(c.nSelected);
        AnswerFind(c.strText, c.bMatchCase, c.nDirection);
        std::vector<int> results = {Run(ID_EDIT_FIND)};
        // The expected list sets the number of Find Next runs. The command must stay enabled after
        // a miss too, or a repeated kNotFound could not be reached.
        while (results.size() < c.results.size()) {
            EXPECT_TRUE(Frame()->IsCommandEnabled(ID_EDIT_FIND_NEXT)) << c.szWhy;
            results.push_back(Run(ID_EDIT_FIND_NEXT));
        }
        EXPECT_EQ(results, c.results) << c.szWhy;
    }
}

// With one entry the first and the last are the same, and a walk that starts on it has to come
// round to it again.
TEST_F(Find, OneEntryIsFoundFromEveryStart) {
    StartWith({"Solo"});
    for (int nSelected : {kNone, kBranch, 0}) {
        for (int nDirection : {0, 1}) {
            Select(nSelected);
            AnswerFind("solo", false, nDirection);
            EXPECT_EQ(Run(ID_EDIT_FIND), 0) << nSelected << " " << nDirection;
            EXPECT_EQ(Run(ID_EDIT_FIND_NEXT), 0) << nSelected << " " << nDirection;
        }
    }
    // The loop left entry 0 selected, so Run also checks here that a miss keeps a real selection.
    AnswerFind("other", false, 1);
    EXPECT_EQ(Run(ID_EDIT_FIND), kNotFound);
}

// Opens the dialog three times: cancelled to see the defaults, confirmed with other settings, and
// cancelled again to see those settings come back.
TEST_F(Find, DialogOpensWithTheViewsOptions) {
    StartWith({"WaLL"});
    Frame()->ExecuteCommand(ID_EDIT_FIND); // cancelled
    ASSERT_EQ(Seam().m_dialogs.size(), 1u);
    const ShownDialog& first = LastFindDialog();
    EXPECT_EQ(first.strCaption, "Find");
    EXPECT_EQ(first.Find(IDC_FIND_TEXT)->strText, "");
    EXPECT_EQ(first.Find(IDC_FIND_UP)->nCheck, 1);
    EXPECT_EQ(first.Find(IDC_FIND_DOWN)->nCheck, 0);
    EXPECT_EQ(first.Find(IDC_FIND_MATCH_CASE)->nCheck, 0);
    EXPECT_EQ(first.Find(IDC_FIND_EDITABLE_ONLY)->nCheck, 0);
    EXPECT_FALSE(first.Find(IDC_FIND_EDITABLE_ONLY)->bEnabled);
    // A cancelled Find starts no search.
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EDIT_FIND_NEXT));
    EXPECT_TRUE(Seam().m_messageBoxes.empty());

    AnswerFind("WaLL", true, 0);
    EXPECT_EQ(Run(ID_EDIT_FIND), 0);
    Frame()->ExecuteCommand(ID_EDIT_FIND);
    const ShownDialog& second = LastFindDialog();
    EXPECT_EQ(second.Find(IDC_FIND_TEXT)->strText, "WaLL"); // kept as typed with Match case
    EXPECT_EQ(second.Find(IDC_FIND_MATCH_CASE)->nCheck, 1);
    EXPECT_EQ(second.Find(IDC_FIND_DOWN)->nCheck, 1);
    EXPECT_EQ(second.Find(IDC_FIND_UP)->nCheck, 0);
}

// The names differ only in case, so the index tells which text was searched. "WaLL" without case
// takes 0; the stored "wall" with case passes over "WALL" and takes 1. The text as typed would
// match neither once case counts.
TEST_F(Find, TextIsStoredLowerCasedWithoutMatchCase) {
    StartWith({"WALL", "wall"});
    AnswerFind("WaLL", false, 1);
    EXPECT_EQ(Run(ID_EDIT_FIND), 0);

    // The next Find shows the stored text; turning Match case on without
    // retyping searches for it as it now stands.
    Seam().AnswerDialog(IDD_FIND, IDOK,
                        [](CDialog& dlg) { dlg.CheckDlgButton(IDC_FIND_MATCH_CASE, 1); });
    // With entry 0 still selected the walk would reach 1 first and show nothing about "WALL".
    Select(kNone);
    EXPECT_EQ(Run(ID_EDIT_FIND), 1);
    EXPECT_EQ(LastFindDialog().Find(IDC_FIND_TEXT)->strText, "wall");
    EXPECT_EQ(Run(ID_EDIT_FIND_NEXT), 1);
}

// Names are single bytes, shown as Latin-1: "caf\xE9" is "café". A character
// that no byte stands for can match no name, not even as a "?" or the
// unnamed resource's "???".
TEST_F(Find, ACharacterNoSingleByteStandsForMatchesNoName) {
    struct Case {
        const char* szWhy;
        QString strText;
        bool bMatchCase;
        int nFound;
    };
    const Case aCases[] = {
        {"the euro sign", QString::fromUtf8("\xE2\x82\xAC"), false, kNotFound},
        {"among letters a name holds", QString::fromUtf8("caf\xE2\x82\xAC"), true, kNotFound},
        {"beyond the 16-bit characters", QString::fromUtf8("\xF0\x9F\x98\x80"), false, kNotFound},
        {"byte 0xE9 is \"\xC3\xA9\"", QString::fromUtf8("caf\xC3\xA9"), false, 0},
        {"with case too", QString::fromUtf8("\xC3\xA9"), true, 0},
        {"a question mark is one", QStringLiteral("?"), true, 1},
    };
    // Entry 1 is the unnamed resource and entry 2 has a "?" in its name, so a euro sign turned
    // into "?" on the way would find entry 1 instead of nothing.
    datgen::Layout layout;
    layout.resources = {Named("QQQQ", "caf\xE9"), Unnamed(), Named("QQQQ", "x?y")};
    ASSERT_TRUE(StartApp({WriteDat("find.dat", layout)}));
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szWhy);
        Select(kNone);
        // Sets no direction, so the dialog's default of Up stands and entries are tested from 0
        // on; that is why "?" finds 1 and not 2. Capturing by reference works because the dialog
        // runs within this pass of the loop.
        Seam().AnswerDialog(IDD_FIND, IDOK, [&](CDialog& dlg) {
            dlg.SetDlgItemText(IDC_FIND_TEXT, c.strText);
            dlg.CheckDlgButton(IDC_FIND_MATCH_CASE, c.bMatchCase ? 1 : 0);
        });
        EXPECT_EQ(Run(ID_EDIT_FIND), c.nFound);
    }
    // The next Find shows the text as typed (lower-cased without Match case),
    // and confirmed again it still matches nothing.
    const QString strTyped = QString::fromUtf8("\xE2\x82\xAC?\xF0\x9F\x98\x80X");
    // Only the X changes; the characters without a byte must survive next to a real "?".
    const QString strHeld = QString::fromUtf8("\xE2\x82\xAC?\xF0\x9F\x98\x80x");
    Seam().AnswerDialog(IDD_FIND, IDOK, [&](CDialog& dlg) {
        dlg.SetDlgItemText(IDC_FIND_TEXT, strTyped);
        dlg.CheckDlgButton(IDC_FIND_MATCH_CASE, 0);
    });
    EXPECT_EQ(Run(ID_EDIT_FIND), kNotFound);
    // The second pass shows that a text read back from an untouched dialog is stored unchanged.
    for (int nAgain = 0; nAgain < 2; ++nAgain) {
        Seam().AnswerDialog(IDD_FIND, IDOK);
        EXPECT_EQ(Run(ID_EDIT_FIND), kNotFound);
        EXPECT_EQ(LastFindDialog().Find(IDC_FIND_TEXT)->strText, strHeld);
    }
}

TEST_F(Find, FindNextIsOffUntilAFindAndAfterEveryRebuild) {
    StartWith({"Wall", "Floor"});
    EXPECT_TRUE(Frame()->IsCommandEnabled(ID_EDIT_FIND));
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EDIT_FIND_NEXT));
    SendKey(Frame(), Qt::Key_F3);
    EXPECT_TRUE(Seam().m_log.empty());

    AnswerFind("floor", false, 1);
    EXPECT_EQ(Run(ID_EDIT_FIND), 1);
    EXPECT_TRUE(Frame()->IsCommandEnabled(ID_EDIT_FIND_NEXT));
    SendKey(Frame(), Qt::Key_F3);
    // F3 was sent as a key, not through Run. The walk passes "Wall" and comes round to "Floor",
    // the only match.
    EXPECT_EQ(View()->FindEntryByItem(View()->GetTreeCtrl().GetSelectedItem()), 1);

    // The new file has a "Floor" as well, so Find Next is off because of the rebuild and not for
    // want of a match.
    Open(WriteDat("other.dat", {Named("QQQQ", "Floor")}));
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EDIT_FIND_NEXT));
    EXPECT_TRUE(Frame()->IsCommandEnabled(ID_EDIT_FIND));
    const std::size_t nLog = Seam().m_log.size();
    SendKey(Frame(), Qt::Key_F3);
    EXPECT_EQ(Seam().m_log.size(), nLog);
}

TEST_F(Find, FindAndEditKeysOnAnEmptyDocumentDoNothing) {
    ASSERT_TRUE(StartApp());
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EDIT_FIND));
    SendKey(Frame(), Qt::Key_F, Qt::ControlModifier);
    SendKey(Frame(), Qt::Key_F3);
    EXPECT_TRUE(Seam().m_log.empty());
}

TEST_F(Find, EditIsNeverEnabled) {
    StartWith({"Wall"});
    for (int nSelected : {kNone, kBranch, 0}) {
        Select(nSelected);
        EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EDIT_EDIT)) << nSelected;
        SendKey(Frame(), Qt::Key_E, Qt::ControlModifier);
    }
    EXPECT_TRUE(Seam().m_log.empty());
    // The loop ended with entry 0 selected, and Ctrl+E must not have moved the selection.
    EXPECT_EQ(View()->GetTreeCtrl().GetSelectedItem(), Doc()->m_entries[0].hTreeItem);
}

TEST_F(Find, AnItemWithoutAnEntryEndsFindWithTheAssertion) {
    StartWith({"Wall"});
    std::vector<std::string> failures;
    // The handler writes into a local vector, so the previous one has to be back in place before
    // the test returns.
    diag::AssertHandler previous = diag::SetAssertHandler(
        [&](const char* szExpr, const char*, int) { failures.emplace_back(szExpr); });
    CTreeCtrl& tree = View()->GetTreeCtrl();
    // Put straight into the tree, so no entry in the document belongs to it and the walk has no
    // start.
    CTreeNode* hStray = tree.InsertItem("stray", Item("Unknown Data Types"));
    tree.SelectItem(hStray);

    AnswerFind("Wall", false, 1);
    Frame()->ExecuteCommand(ID_EDIT_FIND);
    diag::SetAssertHandler(previous);

#ifndef NDEBUG
    EXPECT_EQ(failures, std::vector<std::string>{"false"});
#endif
    // "Wall" is in the list, so a walk that went on regardless would have moved the selection.
    EXPECT_TRUE(Seam().m_messageBoxes.empty());
    EXPECT_EQ(tree.GetSelectedItem(), hStray);
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EDIT_FIND_NEXT));
    // The options were taken before the start was looked for; the text was
    // not lower-cased yet.
    Frame()->ExecuteCommand(ID_EDIT_FIND);
    EXPECT_EQ(LastFindDialog().Find(IDC_FIND_TEXT)->strText, "Wall");
}

TEST_F(Find, RealDialogTypedAndConfirmed) {
    StartWith({"Door", "Wall", "Window"});
    SetModalSeam(nullptr);
    // The timer fires inside the dialog's own event loop, so it has to be set before the command,
    // which does not return until the dialog closes.
    QTimer::singleShot(0, [] {
        auto* pDialog = qobject_cast<CDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(pDialog, nullptr);
        QTest::keyClicks(pDialog->GetDlgItem(IDC_FIND_TEXT), "WIN");
        QTest::mouseClick(qobject_cast<QPushButton*>(pDialog->GetDlgItem(IDOK)), Qt::LeftButton);
    });
    Frame()->ExecuteCommand(ID_EDIT_FIND);
    SetModalSeam(&Seam());
    // "WIN" was typed with Match case off, so it matches "Window", the third entry.
    EXPECT_EQ(View()->FindEntryByItem(View()->GetTreeCtrl().GetSelectedItem()), 2);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
