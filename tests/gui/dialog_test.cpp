// Dialogs built from templates, their data exchange, and the real modal
// widgets behind the seam: dialogs, message boxes, pop-up menus.
#include "app/mainfrm.h"
#include "framework/dialog.h"
#include "framework/modal.h"
#include "framework/msgbox.h"
#include "framework/resources.h"
#include "res/resource.h"
#include "support/appfixture.h"
#include "support/doubles.h"
#include "support/uihelpers.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <map>

namespace {

using res::ControlKind;

// Two radio groups, the second holding a check box that is not counted.
const res::DialogTemplate kTwoGroups = {
    9001,
    "Two groups",
    120,
    80,
    8,
    "MS Sans Serif",
    res::WS_POPUP | res::WS_CAPTION | res::WS_SYSMENU | res::DS_MODALFRAME,
    {
        {ControlKind::DefPushButton, IDOK, "OK", 60, 60, 50, 14, res::WS_TABSTOP, 0},
        {ControlKind::RadioButton, 200, "A", 5, 5, 40, 10, res::WS_GROUP | res::WS_TABSTOP, 0},
        {ControlKind::RadioButton, 201, "B", 5, 15, 40, 10, 0, 0},
        {ControlKind::RadioButton, 300, "C", 60, 5, 40, 10, res::WS_GROUP | res::WS_TABSTOP, 0},
        {ControlKind::CheckBox, 301, "not a radio", 60, 15, 40, 10, res::WS_TABSTOP, 0},
        {ControlKind::RadioButton, 302, "D", 60, 25, 40, 10, 0, 0},
    },
};

// Puts kTwoGroups through the data exchange with one member for each group. A member holds a
// position among its group's radio buttons, not a control id: D has id 302 and stands third from C
// in the template, yet its value is 1, because the check box 301 between them is not counted.
class CTwoGroupsDialog : public CDialog {
public:
    CTwoGroupsDialog() : CDialog(kTwoGroups) {}
    // -1 means that no button of the group is checked. It holds in both directions: written to the
    // controls it checks nothing, and a group with nothing checked reads back as -1.
    int m_nFirst = -1;
    int m_nSecond = -1;

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        // A group is named by its first button, the one with WS_GROUP; the buttons that follow are
        // found from there. Passing 201 or 302 would name a button in the middle of a group.
        DDX_Radio(pDX, 200, m_nFirst);
        DDX_Radio(pDX, 300, m_nSecond);
    }
};

// The find template with members of every kind.
class CFindLikeDialog : public CDialog {
public:
    CFindLikeDialog() : CDialog(IDD_FIND) {}
    int m_bMatchCase = 0;
    std::string m_strText;
    // 0 is Down and 1 is Up, since the exchange below counts from IDC_FIND_DOWN.
    int m_nDirection = -1;

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Check(pDX, IDC_FIND_MATCH_CASE, m_bMatchCase);
        DDX_Text(pDX, IDC_FIND_TEXT, m_strText);
        DDX_Radio(pDX, IDC_FIND_DOWN, m_nDirection);
    }
};

// The control as its Qt class. The result is null when the id is not in the dialog or the widget
// is of another class, so T has to match the kind the template gives the control.
template <class T> T* Control(const CDialog& dlg, int nID) {
    return qobject_cast<T*>(dlg.GetDlgItem(nID));
}

class Dialogs : public AppFixture {};

// Dialog units: vertically the font's line height / 8; horizontally at least
// the average character width / 4, more where the stand-in font would cut a
// text off; the layout keeps its proportions.
TEST_F(Dialogs, ControlsArePlacedInDialogUnitsAndEveryTextFits) {
    for (int nID : {IDD_ABOUTBOX, IDD_PROPERTIES, IDD_FIND, IDD_PREVIEW}) {
        SCOPED_TRACE(nID);
        CDialog dlg(nID);
        const res::DialogTemplate& dlgTemplate = dlg.GetTemplate();
        const QFontMetrics metrics(dlg.font());
        // The average width of the 52 letters, rounded to the nearest pixel in whole numbers:
        // dividing by 26 gives twice the average, and adding 1 before halving rounds it. A total
        // of 338 gives 13, then 14, then 7 for an average of 6.5.
        const int nCharWidth = (metrics.horizontalAdvance(QStringLiteral(
                                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                                    26 +
                                1) /
                               2;
        const int nCharHeight = metrics.height();
        EXPECT_EQ(dlg.height(), dlgTemplate.cy * nCharHeight / 8);
        EXPECT_GE(dlg.width(), dlgTemplate.cx * nCharWidth / 4);
        // The horizontal unit is worked back from the width the dialog really has, because it may
        // be wider than the font alone asks for. A template 120 units wide shown at 240 pixels
        // gives 8.0, so a control at x 60 is expected at pixel 120. Positions are whole pixels,
        // hence the tolerance of one below.
        const double dUnitX = 4.0 * dlg.width() / dlgTemplate.cx;
        for (int i = 0; i < dlg.GetControlCount(); ++i) {
            // The same index serves the template's entry and the widget, so this relies on the
            // dialog creating its controls in template order.
            const res::DialogControl& control = dlgTemplate.aControls[i];
            const QRect rc = dlg.GetControl(i)->geometry();
            SCOPED_TRACE(control.szText);
            EXPECT_EQ(rc.top(), control.y * nCharHeight / 8);
            EXPECT_NEAR(rc.left(), control.x * dUnitX / 4, 1.0);
            // An icon is checked for its position but not for its width.
            if (control.kind != ControlKind::Icon) {
                EXPECT_NEAR(rc.width(), control.cx * dUnitX / 4, 1.0);
            }
            // A text control two lines high or more can wrap its text, so the full text need not
            // fit across it. One lower than that has a single line, and a text wider than the
            // control would be cut off.
            const bool bOneLine = rc.height() < 2 * nCharHeight;
            if (control.kind == ControlKind::Static && bOneLine) {
                EXPECT_LE(metrics.horizontalAdvance(QString::fromLatin1(control.szText)),
                          rc.width());
            }
            if (control.kind == ControlKind::CheckBox || control.kind == ControlKind::RadioButton) {
                // The size hint takes in the box or circle beside the text, which the width of the
                // text alone would leave out.
                EXPECT_LE(dlg.GetControl(i)->sizeHint().width(), rc.width());
            }
        }
    }
}

// What a screen reader is told of each control: its role, and for the Find
// dialog's controls the names it reads out.
TEST_F(Dialogs, EveryControlHasTheAccessibleRoleOfItsKind) {
    // Looked up with at(), which throws for a missing key: a control kind added to a template
    // without a role here fails the test instead of going unchecked.
    const std::map<ControlKind, QAccessible::Role> roles = {
        {ControlKind::DefPushButton, QAccessible::Button},
        {ControlKind::PushButton, QAccessible::Button},
        {ControlKind::Static, QAccessible::StaticText},
        {ControlKind::Icon, QAccessible::Graphic},
        {ControlKind::Edit, QAccessible::EditableText},
        {ControlKind::CheckBox, QAccessible::CheckBox},
        {ControlKind::RadioButton, QAccessible::RadioButton},
        {ControlKind::GroupBox, QAccessible::Grouping},
    };
    for (int nID : {IDD_ABOUTBOX, IDD_PROPERTIES, IDD_FIND, IDD_PREVIEW}) {
        CDialog dlg(nID);
        for (int i = 0; i < dlg.GetControlCount(); ++i) {
            const res::DialogControl& control = dlg.GetTemplate().aControls[i];
            SCOPED_TRACE(::testing::Message() << nID << " " << control.szText);
            QAccessibleInterface* pAccessible =
                QAccessible::queryAccessibleInterface(dlg.GetControl(i));
            ASSERT_NE(pAccessible, nullptr);
            EXPECT_EQ(pAccessible->role(), roles.at(control.kind));
        }
    }
    CDialog dlg(IDD_FIND);
    auto Name = [&](int nID) {
        return QAccessible::queryAccessibleInterface(dlg.GetDlgItem(nID))->text(QAccessible::Name);
    };
    // The edit has no caption of its own; this name is the text of the label that belongs to it.
    EXPECT_EQ(Name(IDC_FIND_TEXT), "Find what:");
    EXPECT_EQ(Name(IDC_FIND_DOWN), "Down");
    EXPECT_EQ(Name(IDC_FIND_UP), "Up");
    EXPECT_EQ(Name(IDC_FIND_DIRECTION), "Direction");
}

TEST_F(Dialogs, ControlsAreFoundByIdAndLabelsNameTheControlAfterThem) {
    CDialog dlg(IDD_PROPERTIES);
    for (int nID :
         {IDOK, IDC_PROP_NAME, IDC_PROP_CODE, IDC_PROP_TYPE, IDC_PROP_SIZE, IDC_PROP_DATAPOS}) {
        ASSERT_NE(dlg.GetDlgItem(nID), nullptr) << nID;
        // The object name is the id in decimal. Other tests here depend on it: they find controls
        // in a modal widget by that name, and compare the focus order by it.
        EXPECT_EQ(dlg.GetDlgItem(nID)->objectName(), QString::number(nID));
    }
    EXPECT_EQ(dlg.GetDlgItem(IDCANCEL), nullptr); // there is no Cancel button
    // 1 is a place in the template, not an id.
    const auto* pNameLabel = qobject_cast<QLabel*>(dlg.GetControl(1));
    ASSERT_NE(pNameLabel, nullptr);
    EXPECT_EQ(pNameLabel->text(), "Name");
    EXPECT_EQ(pNameLabel->buddy(), dlg.GetDlgItem(IDC_PROP_NAME));
    EXPECT_TRUE(Control<QLineEdit>(dlg, IDC_PROP_SIZE)->isReadOnly());
}

TEST_F(Dialogs, TabVisitsTheTabStopsInTemplateOrderFromTheFirst) {
    CFindLikeDialog dlg;
    std::vector<QString> visited;
    // Set up before DoModal, which does not return until the dialog has ended; the callback runs
    // while the dialog is up. There are four tab stops and five rounds, so that the fifth entry
    // shows the focus coming back to the first. The Escape at the end is what lets DoModal return.
    WhenModal([&](QWidget* pModal) {
        for (int i = 0; i < 5; ++i) {
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            visited.push_back(QApplication::focusWidget()->objectName());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QTest::keyClick(pModal, Qt::Key_Escape);
    });
    // With no seam DoModal shows the real dialog and waits on it. The fixture's seam is put back
    // straight afterwards, so that later dialogs are answered by it again.
    SetModalSeam(nullptr);
    const int nResult = dlg.DoModal();
    SetModalSeam(&Seam());
    EXPECT_EQ(nResult, IDCANCEL);
    // Find, Cancel, the edit, Match case; the disabled box and the radio
    // buttons (no tab stops) are passed over.
    EXPECT_EQ(visited, (std::vector<QString>{"1", "2", "1008", "1012", "1"}));
}

TEST_F(Dialogs, RadioGroupsCountTheirOwnRadioButtonsOnly) {
    CTwoGroupsDialog dlg;
    // The In values are the members before they are written to the controls, checkedIds the radio
    // buttons that must then be checked, and the Out values the members after reading the controls
    // back.
    struct Case {
        int nFirstIn, nSecondIn;
        std::vector<int> checkedIds;
        int nFirstOut, nSecondOut;
    };
    const Case cases[] = {
        {0, 1, {200, 302}, 0, 1},
        {1, 0, {201, 300}, 1, 0},
        {-1, -1, {}, -1, -1},
        {1, 5, {201}, 1, -1}, // a position past the group checks nothing
    };
    // All cases run on the same dialog, so each also has to clear what the one before it left:
    // after {1, 0} the buttons 201 and 300 are checked, and {-1, -1} must find none.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.nFirstIn << "," << c.nSecondIn);
        dlg.m_nFirst = c.nFirstIn;
        dlg.m_nSecond = c.nSecondIn;
        dlg.UpdateData(false);
        std::vector<int> checked;
        for (int nID : {200, 201, 300, 302}) {
            if (dlg.IsDlgButtonChecked(nID)) {
                checked.push_back(nID);
            }
        }
        EXPECT_EQ(checked, c.checkedIds);
        dlg.UpdateData(true);
        EXPECT_EQ(dlg.m_nFirst, c.nFirstOut);
        EXPECT_EQ(dlg.m_nSecond, c.nSecondOut);
    }
    // The two groups are exclusive each on its own.
    dlg.CheckDlgButton(200, 1);
    // Both groups now stand at their first button. The click on 201 must move the first group from
    // 0 to 1 and leave 300 checked, so the second stays 0.
    dlg.CheckDlgButton(300, 1);
    Control<QRadioButton>(dlg, 201)->click(); // as a user's click does
    dlg.UpdateData(true);
    EXPECT_EQ(dlg.m_nFirst, 1);
    EXPECT_EQ(dlg.m_nSecond, 0);
}

TEST_F(Dialogs, OkExchangesTheControlsAndCancelLeavesTheMembers) {
    for (int nAnswer : {IDOK, IDCANCEL}) {
        SCOPED_TRACE(nAnswer);
        CFindLikeDialog dlg;
        // The starting values differ from what the answer puts into the controls (Up against Down,
        // another text), so a transfer that is missed, or made after Cancel, shows in the members.
        dlg.m_nDirection = 1;
        dlg.m_strText = "old";
        // Queued before DoModal, which takes its answer from the seam here. The function changes
        // the controls as a user would before the dialog ends with nAnswer.
        Seam().AnswerDialog(IDD_FIND, nAnswer, [](CDialog& d) {
            d.SetDlgItemText(IDC_FIND_TEXT, QStringLiteral("caf\u00e9"));
            d.CheckDlgButton(IDC_FIND_MATCH_CASE, 1);
            d.CheckDlgButton(IDC_FIND_DOWN, 1);
        });
        EXPECT_EQ(dlg.DoModal(), nAnswer);
        // The record keeps the controls as they were before the function above changed them, which
        // is why the old values are expected here even after OK.
        const ShownDialog& shown = Seam().m_dialogs.back();
        // What the dialog showed when it opened: the members.
        EXPECT_EQ(shown.Find(IDC_FIND_TEXT)->strText, "old");
        EXPECT_EQ(shown.Find(IDC_FIND_UP)->nCheck, 1);
        EXPECT_EQ(shown.Find(IDC_FIND_DOWN)->nCheck, 0);
        EXPECT_FALSE(shown.Find(IDC_FIND_EDITABLE_ONLY)->bEnabled);
        if (nAnswer == IDOK) {
            // U+00E9 comes back as the one byte E9, where UTF-8 would have given the two bytes C3
            // A9.
            EXPECT_EQ(dlg.m_strText, "caf\xe9"); // single-byte text
            EXPECT_EQ(dlg.m_bMatchCase, 1);
            EXPECT_EQ(dlg.m_nDirection, 0);
        } else {
            EXPECT_EQ(dlg.m_strText, "old");
            EXPECT_EQ(dlg.m_bMatchCase, 0);
            EXPECT_EQ(dlg.m_nDirection, 1);
        }
    }
}

// One way for a user to end a dialog: act is given the modal widget and must bring it to an end,
// and nResult is what DoModal then returns.
struct RealEnding {
    const char* szName;
    std::function<void(QWidget*)> act;
    int nResult;
};

TEST_F(Dialogs, RealDialogEndsByButtonsEnterEscapeAndTheCloseBox) {
    const RealEnding endings[] = {
        {"OK button",
         [](QWidget* p) {
             QTest::mouseClick(p->findChild<QPushButton*>(QString::number(IDOK)), Qt::LeftButton);
         },
         IDOK},
        {"Enter in the edit",
         [](QWidget* p) {
             // The edit does not keep Return to itself: the dialog ends as if its default button
             // had been pressed.
             QTest::keyClick(p->findChild<QLineEdit*>(QString::number(IDC_FIND_TEXT)),
                             Qt::Key_Return);
         },
         IDOK},
        {"Cancel button",
         [](QWidget* p) {
             QTest::mouseClick(p->findChild<QPushButton*>(QString::number(IDCANCEL)),
                               Qt::LeftButton);
         },
         IDCANCEL},
        {"Escape", [](QWidget* p) { QTest::keyClick(p, Qt::Key_Escape); }, IDCANCEL},
        {"close box", [](QWidget* p) { p->close(); }, IDCANCEL},
    };
    SetModalSeam(nullptr);
    for (const RealEnding& ending : endings) {
        SCOPED_TRACE(ending.szName);
        // A new dialog for each ending, so that m_strText starts empty and no text is left from
        // the ending before.
        CFindLikeDialog dlg;
        // The text is typed before the ending, so that it tells whether the exchange ran: "abc"
        // reaches the member with OK, and after the other endings the member is still empty.
        WhenModal([&](QWidget* pModal) {
            auto* pEdit = pModal->findChild<QLineEdit*>(QString::number(IDC_FIND_TEXT));
            QTest::keyClicks(pEdit, "abc");
            ending.act(pModal);
        });
        EXPECT_EQ(dlg.DoModal(), ending.nResult);
        EXPECT_EQ(dlg.m_strText, ending.nResult == IDOK ? "abc" : "");
    }
    SetModalSeam(&Seam());
}

TEST_F(Dialogs, DialogWithoutAParentIsOwnedByTheMainWindow) {
    {
        CDialog dlg(IDD_FIND);
        dlg.DoModal();
        EXPECT_EQ(dlg.parentWidget(), nullptr); // no main window yet
    }
    ASSERT_TRUE(StartApp());
    CDialog dlg(IDD_FIND);
    dlg.DoModal();
    EXPECT_EQ(dlg.parentWidget(), Frame());
    // A Qt widget with a parent is drawn inside it unless it carries a window flag; the dialog
    // must have its owner and still be a window of its own.
    EXPECT_TRUE(dlg.isWindow());
}

TEST_F(Dialogs, RealMessageBoxHasTheTitleCaptionTheTextAndTheIconAsked) {
    ASSERT_TRUE(StartApp());
    SetModalSeam(nullptr);
    for (unsigned nType : {MB_OK, MB_ICONINFORMATION}) {
        SCOPED_TRACE(nType);
        QString strCaption, strText;
        // Neither of the two icons expected below, so a callback that never got to read the box
        // cannot pass for one that did.
        QMessageBox::Icon nIcon = QMessageBox::Critical;
        QWidget* pOwner = nullptr;
        WhenModal([&](QWidget* pModal) {
            auto* pBox = qobject_cast<QMessageBox*>(pModal);
            ASSERT_NE(pBox, nullptr);
            // Copied out while the box is up, since AppMessageBox hands back nothing but the
            // answer. The click below ends the box and lets that call return.
            strCaption = pBox->windowTitle();
            strText = pBox->text();
            nIcon = pBox->icon();
            pOwner = pBox->parentWidget();
            QTest::mouseClick(pBox->button(QMessageBox::Ok), Qt::LeftButton);
        });
        EXPECT_EQ(AppMessageBox("Finished searching. Search string not found.", nType), IDOK);
        EXPECT_EQ(strCaption, "Tagrove");
        EXPECT_EQ(strText, "Finished searching. Search string not found.");
        EXPECT_EQ(nIcon, nType == MB_OK ? QMessageBox::NoIcon : QMessageBox::Information);
        EXPECT_EQ(pOwner, Frame());
    }
    SetModalSeam(&Seam());
}

TEST_F(Dialogs, RealPopupMenuRunsTheItemChosenByKeyboard) {
    ASSERT_TRUE(StartApp({}, MakeProbeTemplate));
    auto* pView = static_cast<CProbeView*>(Frame()->GetActiveView());
    pView->Handle(ID_EDIT_PROPERTIES, true);
    SetModalSeam(nullptr);
    std::vector<ShownMenuItem> items;
    // Started before TrackPopupMenu, which holds the test until the menu is gone: the timer fires
    // from the event loop that runs meanwhile. The menu is asked for as the active pop-up, which
    // Qt keeps apart from modal widgets.
    QTimer::singleShot(0, [&] {
        auto* pMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!pMenu) {
            ADD_FAILURE() << "no pop-up menu came up";
            return;
        }
        // Read before the key is sent, while the menu is still open.
        items = ReadMenuItems(*pMenu);
        QTest::keyClick(pMenu, Qt::Key_P); // the access key of "&Properties..."
        // If the key chose nothing, the menu is still open and would keep TrackPopupMenu waiting.
        // Closing it lets the test go on and fail at the count of runs instead of hanging.
        if (pMenu->isVisible()) {
            pMenu->close();
        }
    });
    Frame()->TrackPopupMenu(IDR_CONTEXTMENU, 0, Frame()->mapToGlobal(QPoint(30, 30)));
    SetModalSeam(&Seam());
    EXPECT_EQ(pView->Runs(ID_EDIT_PROPERTIES), 1);
    // An assertion that ends the test, because the lines after it index into the list.
    ASSERT_EQ(items.size(), 6u);
    EXPECT_TRUE(items[1].bEnabled);
    EXPECT_FALSE(items[3].bEnabled);
    EXPECT_EQ(PaneText(Frame()), "Ready");
}

} // namespace
