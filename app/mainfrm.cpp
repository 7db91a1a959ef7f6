#include "app/mainfrm.h"

#include "base/diag.h"
#include "framework/resources.h"
#include "res/resource.h"

#include <iterator>

namespace {

// One pane: the stretching message pane. No lock-key indicators.
const int kIndicators[] = {ID_SEPARATOR};

// Visible child along the bottom with a border on its top edge (0x50008200).
constexpr unsigned kStatusBarStyle =
    res::WS_CHILD | res::WS_VISIBLE | CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP;

} // namespace

CMainFrame::CMainFrame() = default;

CMainFrame::~CMainFrame() = default;

bool CMainFrame::PreCreateWindow(CCreateParams& cs) {
    return CFrameWnd::PreCreateWindow(cs);
}

int CMainFrame::OnCreate(CCreateParams& cs) {
    if (CFrameWnd::OnCreate(cs) == -1) {
        return -1;
    }
    if (!m_wndStatusBar.Create(this, kStatusBarStyle, IDW_STATUS_BAR) ||
        !m_wndStatusBar.SetIndicators(kIndicators, static_cast<int>(std::size(kIndicators)))) {
        TG_TRACE("Failed to create status bar\n");
        return -1;
    }
    return 0;
}

void CMainFrame::OnClose() {
    // Written on every close and never read back: the bar is shown at every
    // start.
    SaveBarState(QStringLiteral("BarState"));
    CFrameWnd::OnClose();
}
