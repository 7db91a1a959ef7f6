// "File Properties": its texts, the Properties command and its state, the
// double-click, and the context menu that a right-click opens on the next
// mouse move.
#include "docviewtesting.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

using Lines = std::vector<std::string>;

// Drives the running application through frame commands and mouse events sent to the tree's
// viewport, then compares what the seam recorded with what the user should have seen. A test
// starts the application first, queues any answer before the action that needs it, and reads the
// recorded dialogs and popups afterwards. Mouse positions are worked out from the rows as they
// stand at the moment of the call. The last test takes the seam away so that a real modal dialog
// runs.
class Properties : public DocViewFixture {
protected:
    // Two branches with two and one resources, every branch open.
    void StartWithTwoBranches() {
        WriteTypes({{"TXMP", "Textures"}});
        ASSERT_TRUE(StartApp(
            {WriteDat("a.dat", {Named("TXMP", "wall", 10), Named("TXMP", "floor", 20),
                                Named("QQQQ", "odd", 30)})})); // under "Unknown Data Types"
        CTreeCtrl& tree = View()->GetTreeCtrl();
        // Only the top level is walked, since the branches are what opens. The tests aim the mouse
        // at resource rows, which need their branch open to be on screen.
        for (CTreeNode* h = tree.GetRootItem(); h != nullptr; h = tree.GetNextSiblingItem(h)) {
            tree.Expand(h, true);
        }
        // Lets pending events run before a test measures rows for its clicks.
        QApplication::processEvents();
    }

    QWidget* Viewport() const { return View()->viewport(); }
    // In viewport coordinates, which is what the mouse helpers expect. The row must be showing, so
    // its branch has to be open.
    QPoint Centre(CTreeNode* hItem) const {
        return View()->GetTreeCtrl().GetItemRect(hItem).center();
    }
    // Below the last row: empty space.
    QPoint EmptySpace() const { return QPoint(5, Viewport()->height() - 3); }

    // The event is sent, not posted, so whatever the move sets off, a popup included, has been
    // handled when this returns.
    void Move(QPoint pt) {
        QMouseEvent move(QEvent::MouseMove, pt, Viewport()->mapToGlobal(pt), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(Viewport(), &move);
    }
    void RightClick(QPoint pt) {
        QTest::mousePress(Viewport(), Qt::RightButton, {}, pt);
        QTest::mouseRelease(Viewport(), Qt::RightButton, {}, pt);
    }
    // A plain click leads, as with a real mouse, so the row under the pointer gets its ordinary
    // click before the double-click arrives.
    void DoubleClick(QPoint pt) {
        QTest::mouseClick(Viewport(), Qt::LeftButton, {}, pt);
        QTest::mouseDClick(Viewport(), Qt::LeftButton, {}, pt);
        QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, pt);
    }

    CTreeNode* Selected() const { return View()->GetTreeCtrl().GetSelectedItem(); }

    // The name field of every properties dialog shown so far.
    std::vector<QString> ShownNames() {
        // Names come in the order shown and are never cleared, so an unchanged list after a
        // further action proves that it opened no properties dialog.
        std::vector<QString> names;
        for (const ShownDialog& dialog : Seam().m_dialogs) {
            if (dialog.nTemplateID == IDD_PROPERTIES) {
                names.push_back(dialog.Find(IDC_PROP_NAME)->strText);
            }
        }
        return names;
    }
};

TEST_F(Properties, DialogShowsTheSelectedResource) {
    struct Case {
        const char* szWhy;
        std::string strCode;
        std::uint32_t nSize;
        std::uint32_t nDataOffset;
        const char* szCode;
        const char* szSize;
        const char* szDataPos;
    };
    // The explicit length 4 keeps the bytes behind a zero in the code, and the dialog is expected
    // to stop at that zero: "A\0CD" shows as "A", four zeros as nothing. 4294967295 is the top of
    // 32 unsigned bits and would turn negative if printed as signed.
    const Case aCases[] = {
        {"zeros", "MESH", 0, 0, "MESH", "0 bytes", "0"},
        {"largest", "ABCD", 4294967295u, 4294967295u, "ABCD", "4294967295 bytes", "4294967295"},
        {"code with a zero byte", std::string("A\0CD", 4), 5, 77, "A", "5 bytes", "77"},
        {"code of zero bytes", std::string(4, '\0'), 1, 1, "", "1 bytes", "1"},
    };
    datgen::Layout layout;
    layout.nDataWord = 8; // a data base of 0: the positions are the offsets
    for (const Case& c : aCases) {
        // The case's description doubles as the resource name, which is how the tree item is found
        // later, so descriptions must differ.
        datgen::Resource resource = Named("QQQQ", c.szWhy, c.nSize);
        resource.strCode = c.strCode;
        resource.nDataOffset = c.nDataOffset;
        layout.resources.push_back(resource);
    }
    ASSERT_TRUE(StartApp({WriteDat("props.dat", layout)}));

    for (const Case& c : aCases) {
        View()->GetTreeCtrl().SelectItem(Item("Unknown Data Types", c.szWhy));
        // The answer has to be waiting before the command runs, because the dialog is shown and
        // answered inside ExecuteCommand.
        Seam().AnswerDialog(IDD_PROPERTIES, IDOK);
        ASSERT_TRUE(Frame()->ExecuteCommand(ID_EDIT_PROPERTIES)) << c.szWhy;
        ASSERT_FALSE(Seam().m_dialogs.empty());
        const ShownDialog& shown = Seam().m_dialogs.back();
        EXPECT_EQ(shown.nTemplateID, IDD_PROPERTIES);
        EXPECT_EQ(shown.strCaption, "File Properties");
        EXPECT_EQ(shown.Find(IDC_PROP_NAME)->strText, c.szWhy);
        EXPECT_EQ(shown.Find(IDC_PROP_CODE)->strText, c.szCode) << c.szWhy;
        // The type field shows the tag, which is the same in each case, while the code varies;
        // swapping the two fields would fail here.
        EXPECT_EQ(shown.Find(IDC_PROP_TYPE)->strText, "QQQQ") << c.szWhy;
        EXPECT_EQ(shown.Find(IDC_PROP_SIZE)->strText, c.szSize) << c.szWhy;
        EXPECT_EQ(shown.Find(IDC_PROP_DATAPOS)->strText, c.szDataPos) << c.szWhy;
        for (int nID :
             {IDC_PROP_NAME, IDC_PROP_CODE, IDC_PROP_TYPE, IDC_PROP_SIZE, IDC_PROP_DATAPOS}) {
            EXPECT_TRUE(shown.Find(nID)->bReadOnly) << nID;
        }
    }
}

TEST_F(Properties, CommandIsEnabledWhileAnyItemIsSelected) {
    StartWithTwoBranches();
    EXPECT_EQ(Selected(), nullptr);
    EXPECT_FALSE(Frame()->IsCommandEnabled(ID_EDIT_PROPERTIES));
    // With nothing selected the command is refused, and the false result says so; on a branch it
    // returns true though no dialog appears.
    EXPECT_FALSE(Frame()->ExecuteCommand(ID_EDIT_PROPERTIES));

    // On a branch the command is there but shows nothing.
    View()->GetTreeCtrl().SelectItem(Item("Textures"));
    EXPECT_TRUE(Frame()->IsCommandEnabled(ID_EDIT_PROPERTIES));
    EXPECT_TRUE(Frame()->ExecuteCommand(ID_EDIT_PROPERTIES));
    EXPECT_TRUE(Seam().m_log.empty());

    View()->GetTreeCtrl().SelectItem(Item("Textures", "wall"));
    EXPECT_TRUE(Frame()->ExecuteCommand(ID_EDIT_PROPERTIES));
    EXPECT_EQ(ShownNames(), std::vector<QString>{"wall"});
    // Closing the dialog changes nothing.
    EXPECT_EQ(Selected(), Item("Textures", "wall"));
}

TEST_F(Properties, EditMenuShowsTheStates) {
    StartWithTwoBranches();
    View()->GetTreeCtrl().SelectItem(Item("Textures", "wall"));
    std::vector<std::pair<QString, bool>> states;
    // Separators are dropped, but the order of the remaining entries still counts in the
    // comparison.
    for (const ShownMenuItem& item : ReadMenu(Frame(), {"&Edit"})) {
        if (!item.bSeparator) {
            states.emplace_back(item.strText, item.bEnabled);
        }
    }
    // The access keys are not those of the context menu: "D&uplicate" and "E&xport" here,
    // "&Duplicate" and "&Export" there.
    const std::vector<std::pair<QString, bool>> expected = {
        {"&Edit...\tCtrl+E", false},   {"&Properties...", true},   {"D&uplicate...\tCtrl+D", false},
        {"E&xport...\tCtrl+X", false}, {"&Delete...\tDel", false}, {"&Add Resource", true},
        {"&Find...\tCtrl+F", true},    {"Find &Next\tF3", false},
    };
    EXPECT_EQ(states, expected);
}

TEST_F(Properties, DoubleClickShowsPropertiesThenTheBranchToggles) {
    StartWithTwoBranches();
    DoubleClick(Centre(Item("Textures", "floor")));
    EXPECT_EQ(ShownNames(), std::vector<QString>{"floor"});

    CTreeNode* hBranch = Item("Textures");
    // The branch must start open, or the two double-clicks below would be checked against the
    // wrong states.
    ASSERT_TRUE(View()->GetTreeCtrl().IsExpanded(hBranch));
    DoubleClick(Centre(hBranch));
    EXPECT_FALSE(View()->GetTreeCtrl().IsExpanded(hBranch));
    DoubleClick(Centre(hBranch));
    EXPECT_TRUE(View()->GetTreeCtrl().IsExpanded(hBranch));
    DoubleClick(Centre(Item("Unknown Data Types")));
    EXPECT_FALSE(View()->GetTreeCtrl().IsExpanded(Item("Unknown Data Types")));
    EXPECT_EQ(ShownNames(), std::vector<QString>{"floor"}); // no dialog for a branch
}

TEST_F(Properties, ClicksOnEmptySpaceLeaveTheSelectedResourceToProperties) {
    StartWithTwoBranches();
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, Centre(Item("Textures", "wall")));
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, EmptySpace());
    EXPECT_EQ(Selected(), Item("Textures", "wall"));
    EXPECT_TRUE(Frame()->IsCommandEnabled(ID_EDIT_PROPERTIES));
    // A double-click there shows the selected resource, as the command does.
    DoubleClick(EmptySpace());
    EXPECT_EQ(ShownNames(), std::vector<QString>{"wall"});
    EXPECT_EQ(Selected(), Item("Textures", "wall"));
}

TEST_F(Properties, RightClickThenMoveOpensTheMenuForTheResourceUnderThePointer) {
    StartWithTwoBranches();
    // The press is on "wall" but the move ends on "odd", which shows that the menu belongs to the
    // row under the pointer at the move.
    RightClick(Centre(Item("Textures", "wall")));
    EXPECT_TRUE(Seam().m_popups.empty()); // the menu waits for the move
    EXPECT_EQ(Selected(), nullptr);

    // Queued before the move, since the popup opens and takes its answer while Move is still
    // running.
    Seam().AnswerPopup(ID_EDIT_PROPERTIES);
    const QPoint pt = Centre(Item("Unknown Data Types", "odd"));
    Move(pt);
    ASSERT_EQ(Seam().m_popups.size(), 1u);
    const ShownPopup& popup = Seam().m_popups[0];
    EXPECT_EQ(popup.ptScreen, Viewport()->mapToGlobal(pt));
    std::vector<ShownMenuItem> expected = {
        {"&Edit...\tCtrl+E", ID_EDIT_EDIT, false},
        {"&Properties...", ID_EDIT_PROPERTIES, true},
        {"", 0, false, false, true},
        {"&Duplicate...\tCtrl+D", ID_EDIT_DUPLICATE, false},
        {"&Export...\tCtrl+X", ID_EDIT_EXPORT, false},
        {"&Delete...\tDel", ID_EDIT_DELETE, false},
    };
    EXPECT_EQ(popup.aItems, expected);
    EXPECT_EQ(Selected(), Item("Unknown Data Types", "odd"));
    // The chosen command really ran, and on the row the move had just selected.
    EXPECT_EQ(ShownNames(), std::vector<QString>{"odd"});

    // The note is used up: further moves open nothing.
    Move(Centre(Item("Textures", "wall")));
    EXPECT_EQ(Seam().m_popups.size(), 1u);
}

TEST_F(Properties, RightClickThenMoveElsewhereOpensNoMenu) {
    StartWithTwoBranches();
    // Starting from another selection makes the change to the branch visible.
    View()->GetTreeCtrl().SelectItem(Item("Textures", "floor"));

    // Onto a branch: it is selected, no menu.
    RightClick(Centre(Item("Textures", "wall")));
    Move(Centre(Item("Unknown Data Types")));
    EXPECT_EQ(Selected(), Item("Unknown Data Types"));
    EXPECT_TRUE(Seam().m_popups.empty());

    // Onto empty space: the selection stays, no menu, and the note is gone.
    RightClick(Centre(Item("Textures", "wall")));
    Move(EmptySpace());
    EXPECT_EQ(Selected(), Item("Unknown Data Types"));
    // Passing over a resource would open the menu now if the note had outlived the empty space.
    Move(Centre(Item("Textures", "wall")));
    EXPECT_TRUE(Seam().m_popups.empty());
    EXPECT_EQ(Selected(), Item("Unknown Data Types"));
}

TEST_F(Properties, EscapeOnTheMenuKeepsTheResourceSelected) {
    StartWithTwoBranches();
    RightClick(Centre(Item("Textures", "floor")));
    // No answer was queued for this popup, which stands for Escape: the choice is 0 and no command
    // follows.
    Move(Centre(Item("Textures", "floor")));
    ASSERT_EQ(Seam().m_popups.size(), 1u);
    EXPECT_EQ(Seam().m_popups[0].nChosen, 0);
    EXPECT_EQ(Selected(), Item("Textures", "floor"));
    EXPECT_EQ(ShownNames(), std::vector<QString>{});
}

TEST_F(Properties, RealDialogShowsTheTextsAndClosesWithOk) {
    StartWithTwoBranches();
    // Without the seam the command runs the real dialog and does not return until it closes.
    SetModalSeam(nullptr);
    View()->GetTreeCtrl().SelectItem(Item("Unknown Data Types", "odd"));
    QString strName;
    QString strSize;
    // Must be set up before the command: the timer fires from the dialog's own event loop, while
    // ExecuteCommand is still waiting. The captured strings are therefore still alive. Processing
    // events earlier would fire it with no dialog open.
    QTimer::singleShot(0, [&] {
        auto* pDialog = qobject_cast<CDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(pDialog, nullptr);
        strName = qobject_cast<QLineEdit*>(pDialog->GetDlgItem(IDC_PROP_NAME))->text();
        strSize = qobject_cast<QLineEdit*>(pDialog->GetDlgItem(IDC_PROP_SIZE))->text();
        // This click ends the modal loop; without it the test would hang in ExecuteCommand.
        QTest::mouseClick(qobject_cast<QPushButton*>(pDialog->GetDlgItem(IDOK)), Qt::LeftButton);
    });
    Frame()->ExecuteCommand(ID_EDIT_PROPERTIES);
    SetModalSeam(&Seam());
    EXPECT_EQ(strName, "odd");
    EXPECT_EQ(strSize, "30 bytes");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
