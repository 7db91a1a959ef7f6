// Driving the main window as a user does, offscreen.
#pragma once

#include "support/scriptedseam.h"

#include <QString>
#include <QStringList>
#include <Qt>
#include <functional>
#include <vector>

class CFrameWnd;
class QMenu;
class QWidget;

// Opens a menu of the menu bar as a user does (the menu bar's title, then
// each submenu title on the path, e.g. {"&Edit", "&Add Resource"}); the
// menus refresh their items' states as they open. Returns the innermost
// open menu, or nullptr when a title is not found.
QMenu* OpenMenu(CFrameWnd* pFrame, const QStringList& path);
// The items of a menu of the menu bar as a user sees them when it opens;
// the menus are closed again afterwards.
std::vector<ShownMenuItem> ReadMenu(CFrameWnd* pFrame, const QStringList& path);
// Highlights the item with this text (keyboard or mouse over it), as the
// message pane follows it. False when there is no such item.
bool HighlightMenuItem(QMenu* pMenu, const QString& strText);
// Closes every open menu, as Escape does, and waits until they are hidden.
void CloseMenus(CFrameWnd* pFrame);

// Makes the window active and waits for it (keys reach only an active
// window offscreen, and again after every modal dialog).
bool ActivateWindow(QWidget* pWindow);
// A key press and release on the active window's focus widget.
void SendKey(QWidget* pWindow, Qt::Key nKey, Qt::KeyboardModifiers nModifiers = Qt::NoModifier);

// Answers the next real modal window (dialog, message box) from inside its
// own event loop, once it is active. Whatever act does, the window is closed
// afterwards if it is still open, so a failed check never leaves a test
// waiting in a modal loop.
void WhenModal(std::function<void(QWidget*)> act);

// Pane 0 of the frame's message bar.
QString PaneText(CFrameWnd* pFrame);

// Drags these URLs (as a file manager gives them, "file:///tmp/a%20b.dat")
// over the middle of the window's view and drops them there: the drag goes
// to the widget under the point that takes drops, or to its nearest parent
// that does, as Qt delivers it. Waits until the window has acted on the drop;
// false when no widget took the drag.
bool DropUrls(CFrameWnd* pFrame, const QStringList& urls);
