// The frame's status bar: a row of panes along the bottom edge. Pane 0 of a
// bar whose first indicator is ID_SEPARATOR is the frame's message pane: it
// stretches over the bar and shows "Ready" or the highlighted command's
// prompt.
//
// Like the frame's other parts it is a plain member of the frame class; the
// Qt widget is made by Create and owned by the frame window.
#pragma once

#include <QString>
#include <vector>

class CFrameWnd;

// Bar styles beyond the window styles of res/resources.h.
inline constexpr unsigned CBRS_BORDER_TOP = 0x0200;
inline constexpr unsigned CBRS_ALIGN_BOTTOM = 0x8000;
class QLabel;
class QStatusBar;

class CStatusBar {
public:
    CStatusBar() = default;
    CStatusBar(const CStatusBar&) = delete;
    CStatusBar& operator=(const CStatusBar&) = delete;

    // Makes the bar's widget along the bottom of pParent. With nID ==
    // IDW_STATUS_BAR the bar becomes the frame's message bar, and the
    // frame's "Status Bar" command shows and hides it.
    bool Create(CFrameWnd* pParent, unsigned nStyle, int nID);
    // One pane per id: ID_SEPARATOR gives a stretching message pane, any
    // other id a pane showing its string. False when a string is missing.
    bool SetIndicators(const int* pIDs, int nCount);

    int GetCount() const { return static_cast<int>(m_panes.size()); }
    QString GetPaneText(int nIndex) const;
    // With bUpdate the pane is repainted before the call returns, so the
    // text shows even while a long operation keeps the event loop waiting.
    bool SetPaneText(int nIndex, const QString& strText, bool bUpdate = true);

    int GetDlgCtrlID() const { return m_nID; }
    bool IsVisible() const;
    QStatusBar* GetWidget() const { return m_pBar; }

private:
    QStatusBar* m_pBar = nullptr; // owned by the frame window
    std::vector<QLabel*> m_panes;
    int m_nID = 0;
};
