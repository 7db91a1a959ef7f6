#include "framework/menus.h"

#include "framework/resources.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QProxyStyle>

namespace {

// Where an action keeps its command id; separate from data() so that no
// other user of the action mistakes it for ours.
const char kCommandProperty[] = "tagroveCommandId";

// Disabled items can be highlighted, by mouse and keyboard alike, so that
// the message pane follows the pointer over them too (an empty pane for
// Save rather than the prompt of the item above it).
class CMenuStyle : public QProxyStyle {
public:
    int styleHint(StyleHint nHint, const QStyleOption* pOption, const QWidget* pWidget,
                  QStyleHintReturn* pReturn) const override {
        if (nHint == SH_Menu_AllowActiveAndDisabled) {
            return 1;
        }
        return QProxyStyle::styleHint(nHint, pOption, pWidget, pReturn);
    }
};

QStyle* MenuStyle() {
    // Owned by the application, so that it goes before the application's
    // own style does.
    static QPointer<QStyle> pStyle;
    if (!pStyle) {
        pStyle = new CMenuStyle;
        pStyle->setParent(qApp);
    }
    return pStyle;
}

} // namespace

void CMenu::mouseMoveEvent(QMouseEvent* pEvent) {
    QMenu::mouseMoveEvent(pEvent);
    ReportIfNothingHovered();
}

void CMenu::leaveEvent(QEvent* pEvent) {
    QMenu::leaveEvent(pEvent);
    ReportIfNothingHovered();
}

void CMenu::ReportIfNothingHovered() {
    const QAction* pActive = activeAction();
    if (isVisible() && (pActive == nullptr || pActive->isSeparator())) {
        emit hoveredNothing();
    }
}

QMenu* BuildMenu(const std::vector<res::MenuItem>& aItems, const QString& strTitle,
                 QWidget* pParent) {
    auto* pMenu = new CMenu(strTitle, pParent);
    pMenu->setStyle(MenuStyle());
    for (const res::MenuItem& item : aItems) {
        if (item.IsSeparator()) {
            pMenu->addSeparator();
            continue;
        }
        const QString strText = QString::fromLatin1(item.szText);
        if (item.IsSubmenu()) {
            pMenu->addMenu(BuildMenu(item.aSubItems, strText, pMenu));
            continue;
        }
        // The key's name after the tab only shows in the shortcut column:
        // the keys themselves are the frame's accelerators.
        QAction* pAction = pMenu->addAction(strText);
        SetCommandId(pAction, item.nID);
        pAction->setEnabled((item.nFlags & res::MF_GRAYED) == 0);
    }
    return pMenu;
}

int CommandIdOf(const QAction* pAction) {
    if (!pAction) {
        return 0;
    }
    const QVariant id = pAction->property(kCommandProperty);
    return id.isValid() ? id.toInt() : 0;
}

void SetCommandId(QAction* pAction, int nID) {
    pAction->setProperty(kCommandProperty, nID);
}
