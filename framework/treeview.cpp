#include "framework/treeview.h"

CTreeView::CTreeView(QWidget* pParent) : CTreeCtrl(pParent) {}

CTreeView::~CTreeView() = default;
