// Menus built from the tables of res/.
#pragma once

#include <QMenu>
#include <QString>
#include <vector>

class QAction;
class QWidget;

namespace res {
struct MenuItem;
}

// A menu that also tells when no item is highlighted any more: the pointer
// is on a separator, in the menu's margin or off the menu (QMenu::hovered
// only ever names an item).
class CMenu : public QMenu {
    Q_OBJECT
public:
    using QMenu::QMenu;

signals:
    void hoveredNothing();

protected:
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;

private:
    void ReportIfNothingHovered();
};

// A menu (a CMenu) of the given items: one action per item with its text as
// written (the '&' access key; the key's name after the tab shows in the
// shortcut column; no shortcut is set on the action) carrying its command id
// (see CommandIdOf); separators; submenus for items with sub-items. Items
// marked grayed start disabled.
QMenu* BuildMenu(const std::vector<res::MenuItem>& aItems, const QString& strTitle,
                 QWidget* pParent);

// The command id an action of a built menu sends, or 0 (separators, submenu
// titles, actions of other menus).
int CommandIdOf(const QAction* pAction);
// Makes pAction send command nID (for items added to a built menu later).
void SetCommandId(QAction* pAction, int nID);
