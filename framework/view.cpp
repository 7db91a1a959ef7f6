#include "framework/view.h"

#include "framework/document.h"

#include <QWidget>

CView::CView() = default;

CView::~CView() {
    if (m_pDocument) {
        m_pDocument->RemoveView(this);
    }
}

bool CView::PreCreateWindow(CCreateParams& /*cs*/) {
    return true;
}

void CView::OnInitialUpdate() {
    if (QWidget* pWidget = GetWidget()) {
        pWidget->update();
    }
}
