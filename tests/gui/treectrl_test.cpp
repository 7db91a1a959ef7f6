// The tree control as the resource view uses it: real widgets, offscreen.
#include "framework/treectrl.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The control with its notifications recorded; what OnDblclk answers is set
// by the test.
class CRecordingTree : public CTreeCtrl {
public:
    // Counters and records start empty for each test, because the fixture, and the tree in it, is
    // built anew for each one.
    int nDblclks = 0;
    int nRclicks = 0;
    int nDblclkResult = 0;
    // Taken inside the notification itself, so a test can tell that the selection had already
    // moved when the double-click was reported.
    CTreeNode* hSelectedAtDblclk = nullptr;
    std::vector<QPoint> aMoves;
    std::vector<Qt::KeyboardModifiers> aMoveFlags;

    using CTreeCtrl::viewport;

protected:
    // Does not call the base class: the test alone decides the answer through nDblclkResult. Zero
    // lets the control go on to open or close the branch, non-zero stops it.
    void OnDblclk(int* pResult) override {
        ++nDblclks;
        hSelectedAtDblclk = GetSelectedItem();
        *pResult = nDblclkResult;
    }
    void OnRclick(int* pResult) override {
        ++nRclicks;
        *pResult = 0;
    }
    // Records the move first and then passes it on, so the control behaves as it would without the
    // recording.
    void OnMouseMove(Qt::KeyboardModifiers nFlags, QPoint point) override {
        aMoves.push_back(point);
        aMoveFlags.push_back(nFlags);
        CTreeCtrl::OnMouseMove(nFlags, point);
    }
};

class TreeCtrlTest : public ::testing::Test {
protected:
    // Rectangles, hit tests and grabs need a window that has been laid out, so no test body starts
    // before the window is exposed. A failed assertion here keeps the body from running.
    void SetUp() override {
        tree.resize(320, 400);
        tree.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    }

    // Two branches as the resource view builds them, children interleaved.
    void FillTwoBranches() {
        // wall1 goes in between door1 and door2, so a control that linked items by order of
        // insertion instead of by parent would give the wrong siblings. The image numbers differ
        // among the leaves to let the tests tell them apart. Both branches stay closed.
        hDoors = tree.InsertItem("Doors", 0, 0, nullptr);
        hWalls = tree.InsertItem("Walls", 0, 0, nullptr);
        hDoor1 = tree.InsertItem("door1", 1, 1, hDoors);
        hWall1 = tree.InsertItem("wall1", 2, 2, hWalls);
        hDoor2 = tree.InsertItem("door2", 3, 3, hDoors);
        QApplication::processEvents();
    }

    // In viewport coordinates, which is what HitTest and the mouse events sent to the viewport
    // take. The item's branch has to be open for the point to be of use.
    QPoint Centre(CTreeNode* hItem) const { return tree.GetItemRect(hItem).center(); }
    // As a mouse delivers it: press, release, then the second press as a double-click.
    void DoubleClick(QPoint pt) {
        // The first click also selects the item, so by the time of the double-click the selection
        // is already on it. The final release leaves no button held for the next step of a test.
        QTest::mouseClick(Viewport(), Qt::LeftButton, {}, pt);
        QTest::mouseDClick(Viewport(), Qt::LeftButton, {}, pt);
        QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, pt);
    }
    // Item views get their mouse events on the viewport, not on the outer frame, so events are
    // sent there.
    QWidget* Viewport() { return tree.viewport(); }

    CRecordingTree tree;
    CTreeNode* hDoors = nullptr;
    CTreeNode* hWalls = nullptr;
    CTreeNode* hDoor1 = nullptr;
    CTreeNode* hDoor2 = nullptr;
    CTreeNode* hWall1 = nullptr;
};

// Reads the level through the control's own handles, in its sibling order and as raw bytes. A null
// parent stands for the root level. ShownTexts gives the same level as the model presents it, and
// a test that compares both catches a model that lags behind the items.
std::vector<std::string> ChildTexts(const CTreeCtrl& tree, CTreeNode* hParent) {
    std::vector<std::string> aTexts;
    for (CTreeNode* h = tree.GetChildItem(hParent); h != nullptr; h = tree.GetNextSiblingItem(h)) {
        aTexts.emplace_back(tree.GetItemText(h));
    }
    return aTexts;
}

// What the user sees: the rows of the view under a parent, top to bottom.
QStringList ShownTexts(const QAbstractItemModel& model, const QModelIndex& parent = {}) {
    QStringList aTexts;
    // An invalid parent index is Qt's name for the top level, hence the default argument.
    for (int nRow = 0; nRow < model.rowCount(parent); ++nRow) {
        aTexts << model.index(nRow, 0, parent).data().toString();
    }
    return aTexts;
}

// Collects what Qt's model tester reports while it is in scope.
class CModelTesterLog {
public:
    // The pointer is set before the handler is installed and cleared only after the old handler is
    // back, so the handler finds a log for as long as it is in place. The pointer is static
    // because Qt takes a plain function; two logs must therefore not be alive at once.
    CModelTesterLog() {
        s_pLog = this;
        m_pPrevious = qInstallMessageHandler(&CModelTesterLog::Handler);
    }
    ~CModelTesterLog() {
        qInstallMessageHandler(m_pPrevious);
        s_pLog = nullptr;
    }
    QStringList aMessages;

private:
    // Keeps only messages whose category starts with "qt.modeltest". Others are dropped while the
    // log is in scope, and a message may come without a category.
    static void Handler(QtMsgType, const QMessageLogContext& context, const QString& strMessage) {
        if (s_pLog != nullptr && context.category != nullptr &&
            QByteArray(context.category).startsWith("qt.modeltest")) {
            s_pLog->aMessages << strMessage;
        }
    }
    static inline CModelTesterLog* s_pLog = nullptr;
    QtMessageHandler m_pPrevious = nullptr;
};

// The model ------------------------------------------------------------------

TEST_F(TreeCtrlTest, ModelPassesQtsModelTesterThroughFillSortAndDeleteAll) {
    // Declared before the tester, so that it is destroyed after it and still collects what the
    // tester reports last. In Warning mode the tester logs its findings instead of ending the
    // program.
    CModelTesterLog log;
    QAbstractItemModelTester tester(tree.model(),
                                    QAbstractItemModelTester::FailureReportingMode::Warning);

    // Fill as a rebuild does, with branches open and an item selected while
    // the sorts move rows (persistent indexes must follow their items).
    FillTwoBranches();
    CTreeNode* hAnnex = tree.InsertItem("annex", 0, 0, nullptr);
    tree.InsertItem("Door0", 1, 1, hDoors);
    tree.InsertItem("attic", 1, 1, hAnnex);
    QApplication::processEvents();
    // Selecting door2 also opens Doors, which is why Doors is expected to be expanded below
    // although only Walls is expanded by name.
    tree.SelectItem(hDoor2);
    tree.Expand(hWalls, true);
    tree.InsertItem("wall0", 1, 1, hWalls); // into an open branch
    tree.SortChildren(nullptr);
    // SortChildren orders a single level, so each root item needs a call of its own. The walk
    // starts after the root level was sorted and follows the new sibling order.
    for (CTreeNode* h = tree.GetRootItem(); h != nullptr; h = tree.GetNextSiblingItem(h)) {
        tree.SortChildren(h);
    }
    QApplication::processEvents();

    // The handles have to name the same items after the sorts, and selection and open branches
    // must have moved along with their rows.
    EXPECT_EQ(tree.GetSelectedItem(), hDoor2);
    EXPECT_TRUE(tree.IsExpanded(hDoors));
    EXPECT_TRUE(tree.IsExpanded(hWalls));
    EXPECT_FALSE(tree.IsExpanded(hAnnex));
    const QAbstractItemModel& model = *tree.model();
    EXPECT_EQ(ShownTexts(model), (QStringList{"annex", "Doors", "Walls"}));
    // Case is ignored here: "Door0" comes before "door1" because 0 is less than 1, not because of
    // its capital.
    EXPECT_EQ(ShownTexts(model, model.index(1, 0)), (QStringList{"Door0", "door1", "door2"}));
    EXPECT_EQ(ShownTexts(model, model.index(2, 0)), (QStringList{"wall0", "wall1"}));
    EXPECT_EQ(tree.selectionModel()->currentIndex().data().toString(), "door2");

    // The tester stays attached through the clearing and the refill, so a reset that is not
    // announced properly shows up in the log as well.
    tree.DeleteAllItems();
    tree.InsertItem("again", nullptr);
    QApplication::processEvents();
    EXPECT_EQ(ShownTexts(model), QStringList{"again"});

    // The collected messages are printed on failure, since the log has kept them from the console.
    EXPECT_TRUE(log.aMessages.isEmpty()) << log.aMessages.join('\n').toStdString();
}

// Insertions may reach the view with a delay, as long as no paint shows the old rows. One item
// goes into an open branch and one to the root, because the two change different parents.
TEST_F(TreeCtrlTest, ItemsInsertedJustBeforeAPaintAreShownInIt) {
    FillTwoBranches();
    tree.Expand(hDoors, true);
    tree.InsertItem("door3", hDoors);
    tree.InsertItem("Floors", nullptr);
    // No event loop in between: the paint itself must bring the view up to date.
    (void)tree.grab();
    const QAbstractItemModel& model = *tree.model();
    EXPECT_EQ(ShownTexts(model), (QStringList{"Doors", "Walls", "Floors"}));
    EXPECT_EQ(ShownTexts(model, model.index(0, 0)), (QStringList{"door1", "door2", "door3"}));
}

// Qt's tree view remembers for each laid-out row whether it has children. door1 is drawn once as a
// leaf, so this remembered answer has to be renewed when knob arrives; otherwise door1 could not
// be opened.
TEST_F(TreeCtrlTest, ALeafThatGetsAChildLaterOpensLikeAnyBranch) {
    FillTwoBranches();
    tree.Expand(hDoors, true);
    (void)tree.grab(); // the view has laid door1 out as a leaf
    CTreeNode* hKnob = tree.InsertItem("knob", hDoor1);

    // No event loop runs between the insertion and this call, so SelectItem itself must cope with
    // a view that has not yet heard of knob.
    tree.SelectItem(hKnob);

    EXPECT_TRUE(tree.IsExpanded(hDoor1));
    EXPECT_EQ(tree.HitTest(Centre(hKnob)), hKnob);
    // SelectItem opened door1, so the double-click closes it, and expandAll then has to open it
    // again.
    DoubleClick(Centre(hDoor1));
    EXPECT_FALSE(tree.IsExpanded(hDoor1));
    tree.expandAll();
    EXPECT_TRUE(tree.IsExpanded(hDoor1));
    EXPECT_TRUE(tree.IsExpanded(hWalls));
}

// Text order -------------------------------------------------------------------

struct SortCase {
    // szName labels the failure message. aIn is the order of insertion and aOut the order expected
    // after one sort.
    const char* szName;
    std::vector<std::string> aIn;
    std::vector<std::string> aOut;
};

// Letters are compared as lower case first. In the punctuation case, "[" is 0x5B, "_" is 0x5F, "a"
// is 0x61 and "Z" counts as "z", 0x7A, which gives the order shown; folding to capitals would put
// both letters first. Only when the folded texts are equal do the raw bytes decide, so "A" (0x41)
// precedes "a" (0x61). Bytes count as unsigned, which places 0xE9 after "~" (0x7E).
TEST_F(TreeCtrlTest, SortChildrenOrdersOneLevelByFoldedBytesThenBytes) {
    // The "texture_" entries share their first eight bytes and differ from the ninth on, so a
    // comparison that looked at an eight-byte prefix alone would fail there.
    const std::vector<SortCase> aCases = {
        {"case folded", {"banana", "Cherry", "apple"}, {"apple", "banana", "Cherry"}},
        {"capitals first on a tie", {"b", "B", "a", "A"}, {"A", "a", "B", "b"}},
        {"bytes from 0x80 after ASCII",
         {"\xe9t\xe9", "zebra", "Zoo", "~"},
         {"zebra", "Zoo", "~", "\xe9t\xe9"}},
        {"punctuation by its byte", {"a", "_", "[", "Z"}, {"[", "_", "a", "Z"}},
        {"empty text first", {"x", "", "a"}, {"", "a", "x"}},
        {"prefix first", {"abcd", "abc", "ABC", "ab"}, {"ab", "ABC", "abc", "abcd"}},
        {"differences past eight bytes",
         {"texture_b2", "Texture_B1", "texture_a9"},
         {"texture_a9", "Texture_B1", "texture_b2"}},
        {"digits before letters", {"b", "10", "9", "1"}, {"1", "10", "9", "b"}},
    };
    for (const SortCase& c : aCases) {
        // Each case starts from an empty tree, so a row left over from the last one would show in
        // both comparisons.
        tree.DeleteAllItems();
        for (const std::string& str : c.aIn) {
            tree.InsertItem(str.c_str(), nullptr);
        }
        tree.SortChildren(nullptr);
        EXPECT_EQ(ChildTexts(tree, nullptr), c.aOut) << c.szName;
        QStringList aShown;
        for (const std::string& str : c.aOut) {
            aShown << QString::fromLatin1(str.c_str());
        }
        // The items and the rows of the model are checked separately: the sort must reach both.
        EXPECT_EQ(ShownTexts(*tree.model()), aShown) << c.szName;
    }
}

// The two "Same" items cannot be told apart by text, so their order is checked by handle. hFirst
// was inserted before hSecond and has to stay before it.
TEST_F(TreeCtrlTest, SortKeepsTheOrderOfEqualTextsAndTouchesOneLevelOnly) {
    CTreeNode* hFirst = tree.InsertItem("Same", nullptr);
    CTreeNode* hBranch = tree.InsertItem("Branch", nullptr);
    CTreeNode* hSecond = tree.InsertItem("Same", nullptr);
    tree.InsertItem("zeta", hBranch);
    tree.InsertItem("alpha", hBranch);

    tree.SortChildren(nullptr);

    EXPECT_EQ(tree.GetRootItem(), hBranch);
    EXPECT_EQ(tree.GetNextSiblingItem(hBranch), hFirst);
    EXPECT_EQ(tree.GetNextSiblingItem(hFirst), hSecond);
    // Sorting the root level moved Branch but must leave the order of its children alone.
    EXPECT_EQ(ChildTexts(tree, hBranch), (std::vector<std::string>{"zeta", "alpha"}));
    tree.SortChildren(hBranch);
    EXPECT_EQ(ChildTexts(tree, hBranch), (std::vector<std::string>{"alpha", "zeta"}));
}

// Items and navigation -----------------------------------------------------------

TEST_F(TreeCtrlTest, NavigationWalksTheTreeAsInserted) {
    FillTwoBranches();

    EXPECT_EQ(tree.GetRootItem(), hDoors);
    // A null parent means the root level, so this is the same item as GetRootItem gives.
    EXPECT_EQ(tree.GetChildItem(nullptr), hDoors);
    EXPECT_EQ(tree.GetNextSiblingItem(hDoors), hWalls);
    EXPECT_EQ(tree.GetNextSiblingItem(hWalls), nullptr);
    EXPECT_EQ(tree.GetChildItem(hDoors), hDoor1);
    // wall1 was inserted between these two but belongs to the other branch, so it is not met here.
    EXPECT_EQ(tree.GetNextSiblingItem(hDoor1), hDoor2);
    EXPECT_EQ(tree.GetNextSiblingItem(hDoor2), nullptr);
    EXPECT_EQ(tree.GetChildItem(hDoor1), nullptr);
    EXPECT_EQ(tree.GetParentItem(hDoor2), hDoors);
    EXPECT_EQ(tree.GetParentItem(hWall1), hWalls);
    EXPECT_EQ(tree.GetParentItem(hDoors), nullptr);
    // Two branches and three leaves: the count covers all levels, whether or not a branch is open.
    EXPECT_EQ(tree.GetCount(), 5);
    EXPECT_EQ(tree.GetItemImage(hDoor2), 3);
    EXPECT_EQ(tree.GetItemSelectedImage(hWall1), 2);
    // The short form of InsertItem takes no images, and both numbers count from zero.
    EXPECT_EQ(tree.GetItemImage(tree.InsertItem("plain", nullptr)), 0);
    // The normal image is 1 and the selected one 2; a mix-up of the two would return 1.
    EXPECT_EQ(tree.GetItemSelectedImage(tree.InsertItem("odd", 1, 2, nullptr)), 2);
}

TEST_F(TreeCtrlTest, TextIsKeptAsBytesAndShownAsLatin1) {
    // Latin-1 maps each byte to the code point of the same number, so 0xE9 shows as U+00E9. The
    // bytes do not form valid UTF-8, and a conversion that assumed it would lose them.
    const char szName[] = "Caf\xe9 \xff\x80";
    CTreeNode* hItem = tree.InsertItem(szName, nullptr);
    EXPECT_STREQ(tree.GetItemText(hItem), szName);
    QApplication::processEvents();
    EXPECT_EQ(tree.model()->index(0, 0).data().toString(),
              QString::fromUtf16(u"Caf\u00e9 \u00ff\u0080"));
}

TEST_F(TreeCtrlTest, DeleteAllItemsLeavesNothing) {
    FillTwoBranches();
    tree.SelectItem(hDoor1);
    // The point is taken while the item exists. After DeleteAllItems the handles kept in the
    // fixture name no item any more, so only the point is used.
    const QPoint ptDoor1 = Centre(hDoor1);

    tree.DeleteAllItems();

    EXPECT_EQ(tree.GetRootItem(), nullptr);
    EXPECT_EQ(tree.GetCount(), 0);
    EXPECT_EQ(tree.GetSelectedItem(), nullptr);
    EXPECT_EQ(tree.HitTest(ptDoor1), nullptr);
    EXPECT_EQ(tree.model()->rowCount(), 0);
    // And the control is as good as new.
    CTreeNode* hNew = tree.InsertItem("new", nullptr);
    EXPECT_EQ(tree.GetRootItem(), hNew);
    EXPECT_EQ(tree.GetCount(), 1);
    EXPECT_EQ(tree.HitTest(Centre(hNew)), hNew);
}

// Selection and hit testing ---------------------------------------------------------

TEST_F(TreeCtrlTest, SelectItemOpensItsBranchScrollsToItAndIsTheSelectedItem) {
    EXPECT_EQ(tree.GetSelectedItem(), nullptr);
    FillTwoBranches();
    CTreeNode* hLast = nullptr;
    // 501 walls are far more than a viewport of at most 400 pixels can show, so the last one is
    // visible only if the view has scrolled.
    for (int i = 0; i < 500; ++i) {
        hLast = tree.InsertItem(("wall" + std::to_string(i + 2)).c_str(), hWalls);
    }
    tree.Expand(hDoors, true);
    EXPECT_FALSE(tree.IsExpanded(hWalls));

    // Walls is still closed, so the call has to open the branch before it can scroll to a row
    // inside it.
    tree.SelectItem(hLast);

    EXPECT_EQ(tree.GetSelectedItem(), hLast);
    EXPECT_TRUE(tree.IsExpanded(hWalls));
    EXPECT_TRUE(Viewport()->rect().contains(tree.GetItemRect(hLast)));
    EXPECT_EQ(tree.HitTest(Centre(hLast)), hLast);

    tree.SelectItem(hDoors); // a branch can be selected too
    EXPECT_EQ(tree.GetSelectedItem(), hDoors);
    tree.SelectItem(nullptr);
    EXPECT_EQ(tree.GetSelectedItem(), nullptr);
}

TEST_F(TreeCtrlTest, HitTestFindsTheItemAcrossItsRowAndNothingBelowTheLast) {
    FillTwoBranches();
    tree.Expand(hDoors, true);
    // Doors is open and Walls closed, so the rows are Doors, door1, door2, Walls, and Walls is the
    // last one.
    const QRect rcDoor2 = tree.GetItemRect(hDoor2);

    EXPECT_EQ(tree.HitTest(rcDoor2.center()), hDoor2);
    EXPECT_EQ(tree.HitTest(QPoint(2, rcDoor2.center().y())), hDoor2); // in the indent
    // Two pixels from the right edge, beyond the short text: the whole width of the row belongs to
    // the item.
    EXPECT_EQ(tree.HitTest(QPoint(Viewport()->width() - 2, rcDoor2.center().y())), hDoor2);
    const QRect rcLast = tree.GetItemRect(hWalls);
    EXPECT_EQ(tree.HitTest(QPoint(rcLast.center().x(), rcLast.bottom() + 30)), nullptr);
}

// Mouse ------------------------------------------------------------------------

TEST_F(TreeCtrlTest, LeftClickSelectsAnywhereInTheRowWithoutOpeningTheBranch) {
    FillTwoBranches();
    const int nY = Centre(hWalls).y();
    // Where an expand button would be, there is none to toggle.
    for (int nX : {2, tree.indentation() / 2, tree.indentation() - 2}) {
        tree.SelectItem(hDoors);
        QTest::mouseClick(Viewport(), Qt::LeftButton, {}, QPoint(nX, nY));
        EXPECT_EQ(tree.GetSelectedItem(), hWalls) << nX;
        EXPECT_FALSE(tree.IsExpanded(hWalls)) << nX;
    }
    // Ctrl+click on the selected item leaves it selected.
    QTest::mouseClick(Viewport(), Qt::LeftButton, Qt::ControlModifier, Centre(hWalls));
    EXPECT_EQ(tree.GetSelectedItem(), hWalls);
}

TEST_F(TreeCtrlTest, ClickOnEmptySpaceKeepsTheSelectionAndTheCurrentItem) {
    FillTwoBranches();
    tree.Expand(hDoors, true);
    tree.SelectItem(hDoor2);
    // Qt keeps the current item apart from the selection, and a click can move one without the
    // other, so both are checked. The index stays valid because the model does not change in this
    // test.
    const QModelIndex current = tree.currentIndex();
    const QPoint ptBelowLast(Centre(hWalls).x(), tree.GetItemRect(hWalls).bottom() + 30);
    for (Qt::MouseButton nButton : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        SCOPED_TRACE(nButton);
        QTest::mouseClick(Viewport(), nButton, {}, ptBelowLast);
        EXPECT_EQ(tree.GetSelectedItem(), hDoor2);
        EXPECT_EQ(tree.currentIndex(), current);
    }
    // A drag from there over an item to its release there selects nothing.
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, ptBelowLast);
    // The move reports the left button as held, which makes it a drag; its own button is NoButton
    // because no button changes state during a move.
    QMouseEvent move(QEvent::MouseMove, QPointF(Centre(hWalls)),
                     QPointF(Viewport()->mapToGlobal(Centre(hWalls))), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(Viewport(), &move);
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, Centre(hWalls));
    EXPECT_EQ(tree.GetSelectedItem(), hDoor2);
    // An item is still selected by a click as before.
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, Centre(hWalls));
    EXPECT_EQ(tree.GetSelectedItem(), hWalls);
}

TEST_F(TreeCtrlTest, RightPressOnlyReportsOnRclick) {
    FillTwoBranches();
    tree.Expand(hDoors, true);
    tree.SelectItem(hDoor1);
    const QModelIndex current = tree.currentIndex();

    // Press and release are sent apart to show that the report comes with the press: the count is
    // 1 before the release and the release adds nothing.
    QTest::mousePress(Viewport(), Qt::RightButton, {}, Centre(hWalls));
    EXPECT_EQ(tree.nRclicks, 1);
    QTest::mouseRelease(Viewport(), Qt::RightButton, {}, Centre(hWalls));
    QTest::mouseClick(Viewport(), Qt::RightButton, {}, QPoint(2, Centre(hWalls).y()));
    // The third report comes from the bottom of the viewport, below the rows, so OnRclick does not
    // depend on an item being hit.
    QTest::mouseClick(Viewport(), Qt::RightButton, {}, QPoint(2, Viewport()->height() - 2));

    EXPECT_EQ(tree.nRclicks, 3);
    EXPECT_EQ(tree.GetSelectedItem(), hDoor1);
    EXPECT_EQ(tree.currentIndex(), current);
    EXPECT_FALSE(tree.IsExpanded(hWalls));
    EXPECT_EQ(tree.nDblclks, 0);
}

TEST_F(TreeCtrlTest, DoubleClickReportsOnDblclkThenOpensAndClosesTheBranch) {
    FillTwoBranches();

    // The branch is toggled once per double-click: the first opens it, the second closes it, and
    // the third, in the indent, opens it again. The single click inside DoubleClick must not
    // toggle it, or the two would cancel out.
    DoubleClick(Centre(hDoors));
    EXPECT_EQ(tree.nDblclks, 1);
    EXPECT_EQ(tree.hSelectedAtDblclk, hDoors); // the first click selected it
    EXPECT_TRUE(tree.IsExpanded(hDoors));

    DoubleClick(Centre(hDoors));
    EXPECT_EQ(tree.nDblclks, 2);
    EXPECT_FALSE(tree.IsExpanded(hDoors));

    // Also from where an expand button would be.
    DoubleClick(QPoint(2, Centre(hDoors).y()));
    EXPECT_EQ(tree.nDblclks, 3);
    EXPECT_TRUE(tree.IsExpanded(hDoors));

    // A leaf has nothing to open.
    DoubleClick(Centre(hDoor1));
    // The report comes for a leaf too; only the opening is left out.
    EXPECT_EQ(tree.nDblclks, 4);
    EXPECT_EQ(tree.hSelectedAtDblclk, hDoor1);
    EXPECT_EQ(tree.GetSelectedItem(), hDoor1);
}

TEST_F(TreeCtrlTest, DoubleClickAnsweredNonZeroLeavesTheBranchAsItWas) {
    FillTwoBranches();
    // Any test that leaves this at 0 gets the opening and closing of the branch.
    tree.nDblclkResult = 1;
    DoubleClick(Centre(hDoors));
    EXPECT_EQ(tree.nDblclks, 1);
    EXPECT_FALSE(tree.IsExpanded(hDoors));
}

TEST_F(TreeCtrlTest, EveryMouseMoveReachesOnMouseMove) {
    FillTwoBranches();
    const std::vector<QPoint> aPoints = {Centre(hDoors), Centre(hWalls), QPoint(5, 300)};
    for (const QPoint& pt : aPoints) {
        // Sent straight to the viewport, so the moves arrive with no button held and without
        // depending on mouse tracking.
        QMouseEvent move(QEvent::MouseMove, pt, Viewport()->mapToGlobal(pt), Qt::NoButton,
                         Qt::NoButton, Qt::ShiftModifier);
        QApplication::sendEvent(Viewport(), &move);
    }
    EXPECT_EQ(tree.aMoves, aPoints);
    // Asserted, because the next line reads element 1.
    ASSERT_EQ(tree.aMoveFlags.size(), 3U);
    EXPECT_EQ(tree.aMoveFlags[1], Qt::ShiftModifier);
}

// Images and lines -----------------------------------------------------------------

// A 4-image strip: image k is filled with aColours[k], its top-left pixel magenta.
QImage MakeStrip(const std::vector<QColor>& aColours) {
    // Four colours give a strip 64 by 16 pixels; image 3 starts at x = 48. The magenta pixel in
    // each corner is the one that the mask colour should turn transparent.
    QImage strip(16 * static_cast<int>(aColours.size()), 16, QImage::Format_RGB32);
    for (std::size_t k = 0; k < aColours.size(); ++k) {
        const int nLeft = 16 * static_cast<int>(k);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                strip.setPixel(nLeft + x, y, aColours[k].rgb());
            }
        }
        strip.setPixel(nLeft, 0, qRgb(255, 0, 255));
    }
    return strip;
}

TEST_F(TreeCtrlTest, ImagesComeFromTheStripWithTheMaskColourTransparent) {
    const std::vector<QColor> aColours = {Qt::yellow, Qt::white, Qt::gray, Qt::green};
    tree.SetImageList(MakeStrip(aColours), 16, qRgb(255, 0, 255));
    EXPECT_EQ(tree.GetImageCount(), 4);
    // Image 3 is green and image 2 is grey, so the two icon modes can be told apart by colour.
    // Pixel (0, 0) is the masked corner, and (1, 0) beside it shows that only the mask colour
    // became transparent.
    CTreeNode* hItem = tree.InsertItem("bin", 3, 2, nullptr);
    QApplication::processEvents();

    const auto icon = tree.model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>();
    const QImage normal = icon.pixmap(16, 16, QIcon::Normal).toImage();
    const QImage selected = icon.pixmap(16, 16, QIcon::Selected).toImage();
    EXPECT_EQ(normal.pixelColor(8, 8), QColor(Qt::green));
    EXPECT_EQ(selected.pixelColor(8, 8), QColor(Qt::gray));
    EXPECT_EQ(normal.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(normal.pixelColor(1, 0).alpha(), 255);

    // And on screen, with the item selected.
    tree.SelectItem(hItem);
    const QImage shown = tree.viewport()->grab().toImage();
    const QRect rc = tree.visualRect(tree.currentIndex());
    bool bGrey = false;
    // The 16-pixel image may start a few pixels into the item's rectangle, so a stretch of 24
    // pixels is searched along its middle row.
    for (int x = rc.left(); x < rc.left() + 24 && !bGrey; ++x) {
        bGrey = shown.pixelColor(x, rc.center().y()) == QColor(Qt::gray);
    }
    EXPECT_TRUE(bGrey);

    // An empty strip takes the images away; the item keeps its numbers but has no decoration to
    // show.
    tree.SetImageList(QImage(), 16, qRgb(255, 0, 255));
    EXPECT_EQ(tree.GetImageCount(), 0);
    EXPECT_FALSE(tree.model()->index(0, 0).data(Qt::DecorationRole).isValid());
}

TEST_F(TreeCtrlTest, DottedLinesJoinSiblingsAtTheRootAndInsideABranch) {
    FillTwoBranches();
    tree.Expand(hDoors, true);
    QApplication::processEvents();
    const QImage shown = tree.viewport()->grab().toImage();
    // The bottom right corner lies clear of rows and lines, so its colour serves as the
    // background.
    const QColor background = shown.pixelColor(Viewport()->width() - 1, Viewport()->height() - 1);
    const int nIndent = tree.indentation();
    // The line of a level runs down the middle of its indent column.
    auto CountLinePixels = [&](int nX, int nTop, int nBottom) {
        // Counts whatever differs from the background, so the colour of the lines does not matter.
        // With nTop equal to nBottom it tests one pixel; the last check adds two neighbours, since
        // in a dotted line either one may be a gap.
        int nCount = 0;
        for (int y = nTop; y <= nBottom; ++y) {
            nCount += shown.pixelColor(nX, y) != background ? 1 : 0;
        }
        return nCount;
    };
    // The middle row of an item, where its line turns towards it.
    auto MidY = [&](CTreeNode* h) {
        // Differs from QRect::center for even heights: a row of 20 pixels from 0 gives 10 here,
        // where center gives 9.
        const QRect rc = tree.GetItemRect(h);
        return rc.top() + rc.height() / 2;
    };
    const int nRootX = nIndent / 2;
    const int nDoorsY = MidY(hDoors);
    const int nWallsY = MidY(hWalls);
    // Doors to Walls at the root, past the two door rows: one pixel in two.
    const int nSpan = nWallsY - nDoorsY;
    // A span of 40 rows should hold about 20 dots. The tolerance of one allows for the line
    // starting on a dot or on a gap.
    EXPECT_NEAR(CountLinePixels(nRootX, nDoorsY + 1, nWallsY), nSpan / 2, 1);
    // Nothing above the first item nor below the last one.
    EXPECT_EQ(CountLinePixels(nRootX, 0, nDoorsY - 1), 0);
    EXPECT_EQ(CountLinePixels(nRootX, nWallsY + 1, nWallsY + 40), 0);
    // Inside the branch: from door1 to door2, and door2's line stops at its middle.
    const int nBranchX = nIndent + nIndent / 2;
    const int nDoor1Y = MidY(hDoor1);
    const int nDoor2Y = MidY(hDoor2);
    EXPECT_NEAR(CountLinePixels(nBranchX, nDoor1Y, nDoor2Y), (nDoor2Y - nDoor1Y) / 2, 1);
    EXPECT_EQ(CountLinePixels(nBranchX, nDoor2Y + 1, tree.GetItemRect(hDoor2).bottom()), 0);
    // A horizontal line leads from the level's line to the item.
    EXPECT_GT(CountLinePixels(nRootX + 3, nDoorsY, nDoorsY) +
                  CountLinePixels(nRootX + 4, nDoorsY, nDoorsY),
              0);
}

} // namespace
