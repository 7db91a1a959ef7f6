#include "framework/statusbar.h"

#include "framework/framewnd.h"
#include "framework/resources.h"
#include "framework/stdids.h"
#include "framework/strings.h"

#include <QLabel>
#include <QStatusBar>

bool CStatusBar::Create(CFrameWnd* pParent, unsigned nStyle, int nID) {
    if (!pParent || m_pBar) {
        return false;
    }
    m_pBar = new QStatusBar(pParent);
    m_pBar->setObjectName(QString::number(nID));
    m_nID = nID;
    pParent->setStatusBar(m_pBar);
    m_pBar->setVisible((nStyle & res::WS_VISIBLE) != 0);
    if (nID == IDW_STATUS_BAR) {
        pParent->m_pMessageBar = this;
    }
    return true;
}

bool CStatusBar::SetIndicators(const int* pIDs, int nCount) {
    if (!m_pBar || !pIDs || nCount <= 0) {
        return false;
    }
    for (QLabel* pPane : m_panes) {
        m_pBar->removeWidget(pPane);
        delete pPane;
    }
    m_panes.clear();
    for (int i = 0; i < nCount; ++i) {
        auto* pPane = new QLabel(m_pBar);
        pPane->setObjectName(QStringLiteral("pane%1").arg(i));
        if (pIDs[i] == ID_SEPARATOR) {
            m_pBar->addWidget(pPane, 1);
        } else {
            const char* szText = res::FindString(pIDs[i]);
            if (!szText) {
                delete pPane;
                return false;
            }
            pPane->setText(QString::fromLatin1(szText));
            m_pBar->addPermanentWidget(pPane);
        }
        m_panes.push_back(pPane);
    }
    return true;
}

QString CStatusBar::GetPaneText(int nIndex) const {
    if (nIndex < 0 || nIndex >= GetCount()) {
        return QString();
    }
    return m_panes[nIndex]->text();
}

bool CStatusBar::SetPaneText(int nIndex, const QString& strText, bool bUpdate) {
    if (nIndex < 0 || nIndex >= GetCount()) {
        return false;
    }
    QLabel* pPane = m_panes[nIndex];
    pPane->setText(strText);
    if (bUpdate && pPane->isVisible()) {
        pPane->repaint();
    }
    return true;
}

bool CStatusBar::IsVisible() const {
    return m_pBar && !m_pBar->isHidden();
}
