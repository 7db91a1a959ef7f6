// The main window as a user meets it: menus and their states, keys, the
// message pane, the status bar, the about box, closing.
#include "app/mainfrm.h"
#include "app/tagrove.h"
#include "res/resource.h"
#include "support/appfixture.h"
#include "support/doubles.h"
#include "support/uihelpers.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTest>

namespace {

// Works the main window through menus, keys and pointer moves and compares what it shows with
// expected rows, which the helpers here build in the form ReadMenu and the popup record return.
// Tests of command routing start the program with a probe template; its view is told by Handle
// which commands it takes and whether they are enabled, and Runs counts how often each one ran.
// The other tests use the ordinary document. StartApp has to succeed before Frame is used, and a
// popup's answer is queued before the popup is tracked.
ShownMenuItem Item(const char* szText, int nID, bool bEnabled, bool bChecked = false) {
    return {QString::fromLatin1(szText), nID, bEnabled, bChecked, false, false};
}

// A submenu row has no command of its own, hence ID 0. It is expected enabled even when all its
// items are off, as with Add Resource.
ShownMenuItem Submenu(const char* szText) {
    return {QString::fromLatin1(szText), 0, true, false, false, true};
}

// The enabled flag is false for a separator; Describe prints "---" and ignores it.
const ShownMenuItem kSeparator{QString(), 0, false, false, true, false};

// Gives one line per item, so a failed comparison reads as a list: a disabled item ends in "
// [off]", a checked one in " [x]". Command IDs and the submenu mark are left out.
std::string Describe(const std::vector<ShownMenuItem>& items) {
    std::string strOut;
    for (const ShownMenuItem& item : items) {
        strOut += item.bSeparator ? std::string("---")
                                  : item.strText.toStdString() + (item.bEnabled ? "" : " [off]") +
                                        (item.bChecked ? " [x]" : "");
        strOut += "\n";
    }
    return strOut;
}

// The path runs from the menu bar down, so {"&Edit", "&Add Resource"} stands for the nested menu.
struct MenuCase {
    QStringList path;
    std::vector<ShownMenuItem> items;
};

using MainFrame = AppFixture;

TEST_F(MainFrame, MenusShowTheirItemsAndStatesAsAUserOpensThem) {
    ASSERT_TRUE(StartApp());
    const std::vector<MenuCase> cases = {
        {{"&File"},
         {Item("&New", ID_FILE_NEW, true), Item("&Open...\tCtrl+O", ID_FILE_OPEN, true),
          Item("&Save\tCtrl+S", ID_FILE_SAVE, false), Item("Save &As...", ID_FILE_SAVE_AS, false),
          kSeparator, Item("Recent File", ID_FILE_MRU_FILE1, false), kSeparator,
          Item("E&xit", ID_APP_EXIT, true)}},
        {{"&Edit"},
         {Item("&Edit...\tCtrl+E", ID_EDIT_EDIT, false),
          Item("&Properties...", ID_EDIT_PROPERTIES, false), kSeparator,
          Item("D&uplicate...\tCtrl+D", ID_EDIT_DUPLICATE, false),
          Item("E&xport...\tCtrl+X", ID_EDIT_EXPORT, false),
          Item("&Delete...\tDel", ID_EDIT_DELETE, false), kSeparator, Submenu("&Add Resource"),
          kSeparator, Item("&Find...\tCtrl+F", ID_EDIT_FIND, false),
          Item("Find &Next\tF3", ID_EDIT_FIND_NEXT, false)}},
        {{"&Edit", "&Add Resource"},
         {Item("From &File...", ID_EDIT_ADD_FROM_FILE, false),
          Item("&Create New...", ID_EDIT_ADD_CREATE_NEW, false)}},
        {{"&View"},
         {Item("&Toolbar", ID_VIEW_TOOLBAR, false),
          Item("&Status Bar", ID_VIEW_STATUS_BAR, true, true)}},
        {{"&Help"}, {Item("&About Tagrove...", ID_APP_ABOUT, true)}},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.path.join(" > ").toStdString());
        // The text comparison comes first for a readable failure; the one after it also covers the
        // fields that Describe leaves out.
        EXPECT_EQ(Describe(ReadMenu(Frame(), c.path)), Describe(c.items));
        EXPECT_EQ(ReadMenu(Frame(), c.path), c.items);
    }
    // The table visits only the menus it names, so the bar itself is read to catch an extra title
    // or another order.
    std::vector<QString> titles;
    for (const QAction* pAction : Frame()->menuBar()->actions()) {
        titles.push_back(pAction->text());
    }
    EXPECT_EQ(titles, (std::vector<QString>{"&File", "&Edit", "&View", "&Help"}));
}

TEST_F(MainFrame, ContextMenuShowsTheSameStatesAndRunsTheChosenCommand) {
    ASSERT_TRUE(StartApp({}, MakeProbeTemplate));
    auto* pView = static_cast<CProbeView*>(Frame()->GetActiveView());
    // The only command given a handler, so it is the only item expected enabled in the popup.
    pView->Handle(ID_EDIT_PROPERTIES, true);

    Seam().AnswerPopup(ID_EDIT_PROPERTIES);
    Frame()->TrackPopupMenu(IDR_CONTEXTMENU, 0, QPoint(40, 50));
    ASSERT_EQ(Seam().m_popups.size(), 1u);
    const ShownPopup& popup = Seam().m_popups[0];
    EXPECT_EQ(popup.ptScreen, QPoint(40, 50));
    // The access keys are not those of the Edit menu: "&Duplicate" and "&Export" here,
    // "D&uplicate" and "E&xport" there.
    EXPECT_EQ(popup.aItems, (std::vector<ShownMenuItem>{
                                Item("&Edit...\tCtrl+E", ID_EDIT_EDIT, false),
                                Item("&Properties...", ID_EDIT_PROPERTIES, true), kSeparator,
                                Item("&Duplicate...\tCtrl+D", ID_EDIT_DUPLICATE, false),
                                Item("&Export...\tCtrl+X", ID_EDIT_EXPORT, false),
                                Item("&Delete...\tDel", ID_EDIT_DELETE, false)}));
    EXPECT_EQ(pView->Runs(ID_EDIT_PROPERTIES), 1);

    // Escape runs nothing; neither can a disabled item be chosen.
    Seam().AnswerPopup(0);
    Frame()->TrackPopupMenu(IDR_CONTEXTMENU, 0, QPoint(40, 50));
    Seam().AnswerPopup(ID_EDIT_DUPLICATE);
    // Gives Duplicate a handler that reports it disabled, so the count of 0 below comes from its
    // state and not from a missing handler.
    pView->Handle(ID_EDIT_DUPLICATE, false);
    Frame()->TrackPopupMenu(IDR_CONTEXTMENU, 0, QPoint(40, 50));
    EXPECT_EQ(pView->Runs(ID_EDIT_PROPERTIES), 1);
    EXPECT_EQ(pView->Runs(ID_EDIT_DUPLICATE), 0);
}

struct KeyCase {
    const char* szName;
    Qt::Key nKey;
    Qt::KeyboardModifiers nModifiers;
    int nCmd;
};

// Used twice: in a fresh ordinary window, where these keys must do nothing, and with the probe
// view, which is given a handler for each command.
const KeyCase kDisabledKeys[] = {
    {"Ctrl+S", Qt::Key_S, Qt::ControlModifier, ID_FILE_SAVE},
    {"Ctrl+D", Qt::Key_D, Qt::ControlModifier, ID_EDIT_DUPLICATE},
    {"Ctrl+X", Qt::Key_X, Qt::ControlModifier, ID_EDIT_EXPORT},
    {"Del", Qt::Key_Delete, Qt::NoModifier, ID_EDIT_DELETE},
    {"F6", Qt::Key_F6, Qt::NoModifier, ID_NEXT_PANE},
    {"Shift+F6", Qt::Key_F6, Qt::ShiftModifier, ID_PREV_PANE},
    {"Ctrl+E", Qt::Key_E, Qt::ControlModifier, ID_EDIT_EDIT},
};

TEST_F(MainFrame, KeysOfCommandsWithoutHandlersChangeNothing) {
    ASSERT_TRUE(StartApp());
    // The window is not reset between keys, so the checks stand inside the loop, where the trace
    // names the key that changed something.
    for (const KeyCase& key : kDisabledKeys) {
        SCOPED_TRACE(key.szName);
        SendKey(Frame(), key.nKey, key.nModifiers);
        EXPECT_TRUE(Seam().m_log.empty());
        EXPECT_EQ(Frame()->windowTitle(), "Untitled - Tagrove");
        EXPECT_EQ(PaneText(Frame()), "Ready");
        EXPECT_TRUE(Frame()->isVisible());
    }
}

TEST_F(MainFrame, KeysRunTheirCommandOnlyWhenItsStateAllowsIt) {
    ASSERT_TRUE(StartApp({}, MakeProbeTemplate));
    auto* pView = static_cast<CProbeView*>(Frame()->GetActiveView());
    // All handlers are set to disabled before the first key is sent, so the zeros in the next loop
    // show a refusal by state.
    for (const KeyCase& key : kDisabledKeys) {
        pView->Handle(key.nCmd, false);
    }
    for (const KeyCase& key : kDisabledKeys) {
        SCOPED_TRACE(key.szName);
        SendKey(Frame(), key.nKey, key.nModifiers);
        EXPECT_EQ(pView->Runs(key.nCmd), 0);
    }
    // Commands are enabled one at a time. The refused keys of the loop before must not have
    // counted, so one press gives exactly 1. Shift+F6 has its own command and count, apart from
    // plain F6.
    for (const KeyCase& key : kDisabledKeys) {
        SCOPED_TRACE(key.szName);
        pView->Handle(key.nCmd, true);
        SendKey(Frame(), key.nKey, key.nModifiers);
        EXPECT_EQ(pView->Runs(key.nCmd), 1);
    }
}

// A key follows the state at the moment it is pressed, not the state its
// menu item showed when the menu last opened.
TEST_F(MainFrame, KeyStateIsAskedWhenTheKeyComesNotWhenTheMenuOpened) {
    ASSERT_TRUE(StartApp({}, MakeProbeTemplate));
    auto* pView = static_cast<CProbeView*>(Frame()->GetActiveView());
    pView->Handle(ID_EDIT_FIND, true);
    // Opening the menu gives its items the enabled state; the handler is switched off only
    // afterwards, so an outdated item state would let the key through.
    ReadMenu(Frame(), {"&Edit"});
    pView->Handle(ID_EDIT_FIND, false);
    SendKey(Frame(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(pView->Runs(ID_EDIT_FIND), 0);

    // The reverse order: the menu opens while Find is off, and the key must still run it once it
    // is on.
    ReadMenu(Frame(), {"&Edit"});
    pView->Handle(ID_EDIT_FIND, true);
    SendKey(Frame(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(pView->Runs(ID_EDIT_FIND), 1);

    // A menu item enabled when its menu opened, disabled when it is chosen.
    QMenu* pEdit = OpenMenu(Frame(), {"&Edit"});
    ASSERT_NE(pEdit, nullptr);
    // Switched off while the menu is open, so the item may still look enabled when its access key
    // comes. The count has to stay at 1.
    pView->Handle(ID_EDIT_FIND, false);
    QTest::keyClick(pEdit, Qt::Key_F); // its access key
    CloseMenus(Frame());
    EXPECT_EQ(pView->Runs(ID_EDIT_FIND), 1);
}

TEST_F(MainFrame, F1AndHelpAboutShowTheAboutBox) {
    ASSERT_TRUE(StartApp());
    SendKey(Frame(), Qt::Key_F1);
    QMenu* pHelp = OpenMenu(Frame(), {"&Help"});
    ASSERT_NE(pHelp, nullptr);
    QTest::keyClick(pHelp, Qt::Key_A);

    // One dialog from F1 and one from the menu; the loop holds both to the same content.
    ASSERT_EQ(Seam().m_dialogs.size(), 2u);
    for (const ShownDialog& shown : Seam().m_dialogs) {
        EXPECT_EQ(shown.nTemplateID, IDD_ABOUTBOX);
        EXPECT_EQ(shown.strCaption, "About Tagrove");
        const ShownControl* pText = shown.Find(IDC_ABOUT_TEXT);
        // Stops here when the control is missing, since the next checks read through the pointer.
        ASSERT_NE(pText, nullptr);
        // Three paragraphs, one empty line between them, the last one empty.
        EXPECT_EQ(pText->strText, "This is a preview version of Tagrove\n\n"
                                  "The majority of this program's features are unimplemented.\n\n");
        EXPECT_TRUE(pText->bReadOnly);
        // These two texts are looked up by position, so the check depends on the order of the
        // controls in the dialog.
        EXPECT_EQ(shown.aControls[1].strText, "Tagrove - Veskar Editing Application");
        EXPECT_EQ(shown.aControls[3].strText, "Preview Version 0910");
    }
    EXPECT_EQ(Frame()->windowTitle(), "Untitled - Tagrove");
}

struct PromptCase {
    QStringList path;
    const char* szItem;
    const char* szPrompt;
};

TEST_F(MainFrame, MessagePaneFollowsTheHighlightedItemAndSaysReadyAfterwards) {
    ASSERT_TRUE(StartApp());
    EXPECT_EQ(PaneText(Frame()), "Ready");
    // An item with no prompt empties the pane instead of leaving "Ready" there. Find is disabled
    // in a fresh window and still shows its prompt, so the pane follows the highlight and not the
    // item's state.
    const PromptCase cases[] = {
        {{"&File"}, "&New", "Create a new document"},
        {{"&File"}, "&Save\tCtrl+S", ""},
        {{"&File"}, "Save &As...", ""},
        {{"&File"}, "E&xit", "Quit the application; prompts to save documents"},
        {{"&Edit"}, "&Find...\tCtrl+F", "Find the specified text in a resource name"},
        {{"&Edit"}, "&Add Resource", ""},
        {{"&Edit", "&Add Resource"}, "From &File...", "Import a resource from a file"},
        {{"&View"}, "&Toolbar", ""},
        {{"&View"}, "&Status Bar", "Show or hide the status bar"},
        {{"&Help"},
         "&About Tagrove...",
         "Display program information, version number and copyright"},
    };
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.szItem);
        QMenu* pMenu = OpenMenu(Frame(), c.path);
        ASSERT_NE(pMenu, nullptr);
        ASSERT_TRUE(HighlightMenuItem(pMenu, QString::fromLatin1(c.szItem)));
        EXPECT_EQ(PaneText(Frame()), c.szPrompt);
        CloseMenus(Frame());
        // Checked after each case, so the next one starts from a known text.
        EXPECT_EQ(PaneText(Frame()), "Ready");
    }
}

// The pointer moves over an open menu as a mouse moves it.
void MovePointer(QMenu* pMenu, QPoint pt) {
    // A menu ignores the first few moves of a pointer that has not left the
    // place where the menu opened.
    for (int i = 0; i < 8; ++i) {
        QMouseEvent move(QEvent::MouseMove, pt, pMenu->mapToGlobal(pt), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        // sendEvent delivers the move before it returns, so the pane can be read right after.
        QApplication::sendEvent(pMenu, &move);
    }
}

TEST_F(MainFrame, MessagePaneIsEmptyOverASeparatorOrNoItem) {
    ASSERT_TRUE(StartApp());
    QMenu* pEdit = OpenMenu(Frame(), {"&Edit"});
    ASSERT_NE(pEdit, nullptr);
    const QList<QAction*> actions = pEdit->actions();
    QAction* pFind = nullptr;
    QAction* pSeparator = nullptr; // the one just above Find
    // Keeps the action seen last until Find turns up, which leaves the one directly above it; the
    // assertion below makes sure that it is a separator.
    for (QAction* pAction : actions) {
        if (pAction->text() == "&Find...\tCtrl+F") {
            pFind = pAction;
            break;
        }
        pSeparator = pAction;
    }
    ASSERT_TRUE(pFind && pSeparator && pSeparator->isSeparator());

    MovePointer(pEdit, pEdit->actionGeometry(pFind).center());
    EXPECT_EQ(PaneText(Frame()), "Find the specified text in a resource name");
    // Comes from Find, whose prompt is still in the pane and has to be cleared.
    MovePointer(pEdit, pEdit->actionGeometry(pSeparator).center());
    EXPECT_EQ(PaneText(Frame()), "");
    MovePointer(pEdit, pEdit->actionGeometry(pFind).center());
    EXPECT_EQ(PaneText(Frame()), "Find the specified text in a resource name");
    // Off the menu altogether.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(pEdit, &leave);
    EXPECT_EQ(PaneText(Frame()), "");
    CloseMenus(Frame());
    EXPECT_EQ(PaneText(Frame()), "Ready");
}

TEST_F(MainFrame, StatusBarCommandHidesAndShowsTheBarWithItsCheckMark) {
    ASSERT_TRUE(StartApp());
    EXPECT_TRUE(Frame()->m_wndStatusBar.IsVisible());
    // The bar starts visible, so the first pass hides it and the second brings it back.
    for (bool bShownAfter : {false, true}) {
        QMenu* pView = OpenMenu(Frame(), {"&View"});
        ASSERT_NE(pView, nullptr);
        QTest::keyClick(pView, Qt::Key_S);
        CloseMenus(Frame());
        EXPECT_EQ(Frame()->m_wndStatusBar.IsVisible(), bShownAfter);
        // Index 1 because Toolbar comes first. The menu is opened again here, as the check mark is
        // wanted after the command has run.
        EXPECT_EQ(ReadMenu(Frame(), {"&View"}).at(1),
                  Item("&Status Bar", ID_VIEW_STATUS_BAR, true, bShownAfter));
    }
}

TEST_F(MainFrame, ClosingWritesTheBarStateWhichTheNextStartIgnores) {
    ASSERT_TRUE(StartApp());
    Frame()->ExecuteCommand(ID_VIEW_STATUS_BAR);
    ASSERT_FALSE(Frame()->m_wndStatusBar.IsVisible());
    // Hiding the bar stores nothing yet; the state is written on closing.
    EXPECT_FALSE(HasSetting("BarState/Bar0/Visible"));
    CloseApp();
    // toBool gives false for a missing value too, so the bar's ID is read as well to show that the
    // state was written.
    EXPECT_EQ(ReadSetting("BarState/Bar0/Visible").toBool(), false);
    EXPECT_EQ(ReadSetting("BarState/Bar0/BarID").toInt(), IDW_STATUS_BAR);

    ASSERT_TRUE(StartApp());
    // The stored state says hidden, yet a new start shows the bar.
    EXPECT_TRUE(Frame()->m_wndStatusBar.IsVisible());
}

TEST_F(MainFrame, WindowShowsTheProgramIconAtBothSizes) {
    ASSERT_TRUE(StartApp());
    const QList<QSize> sizes = Frame()->windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
}

TEST_F(MainFrame, ExitClosesTheWindowThroughOnClose) {
    ASSERT_TRUE(StartApp());
    QMenu* pFile = OpenMenu(Frame(), {"&File"});
    ASSERT_NE(pFile, nullptr);
    QTest::keyClick(pFile, Qt::Key_X);
    EXPECT_FALSE(Frame()->isVisible());
    // CloseApp is not called here, so the stored value comes from the Exit command's own closing.
    // It reads true only if it was really written.
    EXPECT_EQ(ReadSetting("BarState/Bar0/Visible").toBool(), true);
}

} // namespace
