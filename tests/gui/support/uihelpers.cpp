/*
 * Drives a main window with synthetic keys, drag events and Qt's own menu calls, so that tests
 * reach the handlers real input would reach. ActivateWindow is the gate for menus and keys:
 * OpenMenu and SendKey go no further until the window has the focus. OpenMenu leaves its menus
 * open for the caller, and CloseMenus ends that state; ReadMenu joins the two. The helpers keep no
 * state of their own but read Qt's application-wide popup, modal and focus widgets, so one
 * interaction has to end before the next begins.
 */
#include "support/uihelpers.h"

#include "framework/framewnd.h"
#include "framework/statusbar.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// The comparison includes the mnemonic ampersand, so "&Edit" is found and "Edit" is not. Hidden
// actions are passed over, and the first match wins.
QAction* FindAction(const QList<QAction*>& actions, const QString& strText) {
    for (QAction* pAction : actions) {
        if (pAction->isVisible() && pAction->text() == strText) {
            return pAction;
        }
    }
    return nullptr;
}

// Runs the event loop while it polls, for at most two seconds.
bool WaitShown(QMenu* pMenu) {
    return QTest::qWaitFor([pMenu] { return pMenu->isVisible(); }, 2000);
}

} // namespace

QMenu* OpenMenu(CFrameWnd* pFrame, const QStringList& path) {
    if (path.isEmpty() || !ActivateWindow(pFrame)) {
        return nullptr;
    }
    QMenuBar* pBar = pFrame->menuBar();
    QAction* pTitle = FindAction(pBar->actions(), path.front());
    if (!pTitle || !pTitle->menu()) {
        return nullptr;
    }
    // Activating the title is what brings its menu up; the wait below depends on it.
    pBar->setActiveAction(pTitle);
    QMenu* pMenu = pTitle->menu();
    if (!WaitShown(pMenu)) {
        return nullptr;
    }
    // Element 0 was the menu bar's title, so {"&Edit", "&Add Resource"} takes one turn here. A
    // return from inside the loop leaves the outer menus open, and the caller must still call
    // CloseMenus.
    for (qsizetype i = 1; i < path.size(); ++i) {
        QAction* pSubTitle = FindAction(pMenu->actions(), path[i]);
        if (!pSubTitle || !pSubTitle->menu()) {
            return nullptr;
        }
        pMenu->setActiveAction(pSubTitle);
        QMenu* pSubMenu = pSubTitle->menu();
        if (!pSubMenu->isVisible()) {
            // Keyboard users open a submenu with Right.
            QTest::keyClick(pMenu, Qt::Key_Right);
        }
        if (!WaitShown(pSubMenu)) {
            return nullptr;
        }
        pMenu = pSubMenu;
    }
    return pMenu;
}

std::vector<ShownMenuItem> ReadMenu(CFrameWnd* pFrame, const QStringList& path) {
    std::vector<ShownMenuItem> items;
    // The items are read while the menu is open. CloseMenus runs even when OpenMenu gave nullptr,
    // because part of the path may be open by then.
    if (QMenu* pMenu = OpenMenu(pFrame, path)) {
        items = ReadMenuItems(*pMenu);
    }
    CloseMenus(pFrame);
    return items;
}

bool HighlightMenuItem(QMenu* pMenu, const QString& strText) {
    QAction* pAction = FindAction(pMenu->actions(), strText);
    if (!pAction) {
        return false;
    }
    pMenu->setActiveAction(pAction);
    return pMenu->activeAction() == pAction;
}

void CloseMenus(CFrameWnd* pFrame) {
    // Escape closes one menu level at a time, then takes the menu bar out of
    // its keyboard mode, and the focus goes back where it was.
    for (int i = 0; i < 8 && QApplication::activePopupWidget(); ++i) {
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    }
    // The loop above stops after eight keys, so that a popup which ignores Escape cannot hold it
    // forever. What is left is closed directly.
    while (QWidget* pPopup = QApplication::activePopupWidget()) {
        pPopup->close();
    }
    if (pFrame && pFrame->menuBar()->hasFocus()) {
        QTest::keyClick(pFrame->menuBar(), Qt::Key_Escape);
    }
    QCoreApplication::processEvents();
}

bool ActivateWindow(QWidget* pWindow) {
    if (!pWindow) {
        return false;
    }
    pWindow->show();
    pWindow->raise();
    pWindow->activateWindow();
    // Asked for the widget alone, Qt counts a window as active while one of
    // its (closed) menus still has the focus; wait for the window itself.
    QWindow* pHandle = pWindow->window()->windowHandle();
    return QTest::qWaitFor([pHandle] { return QGuiApplication::focusWindow() == pHandle; }, 2000) &&
           QTest::qWaitForWindowActive(pWindow);
}

void SendKey(QWidget* pWindow, Qt::Key nKey, Qt::KeyboardModifiers nModifiers) {
    if (!ActivateWindow(pWindow)) {
        ADD_FAILURE() << "the window did not become active";
        return;
    }
    // The focus widget belongs to the whole application; when there is none, or it lies in another
    // window, the key goes to pWindow itself.
    QWidget* pTarget = QApplication::focusWidget();
    if (!pTarget || pTarget->window() != pWindow->window()) {
        pTarget = pWindow;
    }
    QTest::keyClick(pTarget, nKey, nModifiers);
}

void WhenModal(std::function<void(QWidget*)> act) {
    // A zero timer fires on the next turn of an event loop. Call this before the action that opens
    // the dialog, so that the turn is the dialog's own.
    QTimer::singleShot(0, [act = std::move(act)] {
        // Guarded, because act may close and delete the window.
        QPointer<QWidget> pModal = QApplication::activeModalWidget();
        if (!pModal) {
            ADD_FAILURE() << "no modal window came up";
            return;
        }
        // ASSERT_TRUE returns from the function around it. Inside this lambda it skips only act,
        // and the closing below still runs.
        [&] {
            ASSERT_TRUE(QTest::qWaitForWindowActive(pModal));
            act(pModal);
        }();
        if (pModal && pModal->isVisible()) {
            pModal->close();
        }
    });
}

bool DropUrls(CFrameWnd* pFrame, const QStringList& urls) {
    QWidget* pView = pFrame->centralWidget();
    const QPoint ptView = pView->rect().center();
    QWidget* pTarget = pView->childAt(ptView);
    if (pTarget == nullptr) {
        pTarget = pView;
    }
    // The climb may go past the view to the widgets that hold it, up to the window.
    while (pTarget != nullptr && !pTarget->acceptDrops()) {
        pTarget = pTarget->parentWidget();
    }
    if (pTarget == nullptr) {
        return false;
    }
    QMimeData data;
    QList<QUrl> aUrls;
    for (const QString& strUrl : urls) {
        aUrls.append(QUrl::fromEncoded(strUrl.toLatin1()));
    }
    data.setUrls(aUrls);
    // The point was taken in the view's coordinates, and the target may be a child or a parent of
    // the view.
    const QPointF pt = pTarget->mapFromGlobal(pView->mapToGlobal(QPointF(ptView)));
    QDragEnterEvent enter(pt.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pTarget, &enter);
    // A refused drag is ended with a leave event, and no drop is sent.
    if (!enter.isAccepted()) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(pTarget, &leave);
        return false;
    }
    QDropEvent drop(pt, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pTarget, &drop);
    QCoreApplication::processEvents();
    return drop.isAccepted();
}

QString PaneText(CFrameWnd* pFrame) {
    const CStatusBar* pBar = pFrame ? pFrame->GetMessageBar() : nullptr;
    return pBar ? pBar->GetPaneText(0) : QString();
}
