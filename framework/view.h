// The view base: a command target that shows its document in a widget, the
// frame's central widget.
#pragma once

#include "framework/cmdtarget.h"

class CDocument;
class CFrameWnd;
class QWidget;

// What a window is made with; PreCreateWindow may change it before the
// window is shown. nStyle carries style bits a class may give itself.
struct CCreateParams {
    unsigned nStyle = 0;
    int cx = 0, cy = 0; // 0: the framework's default size
};

class CView : public CCmdTarget {
public:
    CView();
    ~CView() override; // detaches from the document

    CDocument* GetDocument() const { return m_pDocument; }
    CFrameWnd* GetParentFrame() const { return m_pFrame; }

    // The view's widget. The frame makes it its central widget and owns it:
    // destroying the widget must destroy the view (for CTreeView both are
    // one object).
    virtual QWidget* GetWidget() = 0;

    virtual bool PreCreateWindow(CCreateParams& cs);
    // Called by the framework after each new document and after each open,
    // failed or not. The base repaints the widget.
    virtual void OnInitialUpdate();

private:
    friend class CDocument;
    friend class CFrameWnd;
    CDocument* m_pDocument = nullptr;
    CFrameWnd* m_pFrame = nullptr;
};
