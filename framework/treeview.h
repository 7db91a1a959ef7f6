// A view whose widget is itself the tree control, as the resource view is.
#pragma once

#include "framework/treectrl.h"
#include "framework/view.h"

class CTreeView : public CTreeCtrl, public CView {
    Q_OBJECT
public:
    explicit CTreeView(QWidget* pParent = nullptr);
    ~CTreeView() override;

    CTreeCtrl& GetTreeCtrl() { return *this; }
    const CTreeCtrl& GetTreeCtrl() const { return *this; }

    QWidget* GetWidget() override { return this; }
};
