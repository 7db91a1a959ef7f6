// The main frame: the program's one top-level window, with a one-pane status
// bar along its bottom edge and no toolbar. It handles no command of its own.
#pragma once

#include "framework/framewnd.h"
#include "framework/statusbar.h"

class CMainFrame : public CFrameWnd {
    Q_OBJECT
public:
    CMainFrame();
    ~CMainFrame() override;

    // Public: the document writes its load report into pane 0.
    CStatusBar m_wndStatusBar;

protected:
    bool PreCreateWindow(CCreateParams& cs) override;
    int OnCreate(CCreateParams& cs) override;
    void OnClose() override;
};
