// A view whose widget is itself the tree control, as the resource view is.
#pragma once

#include "framework/treectrl.h"
#include "framework/view.h"

// Tree styles a tree view asks for in PreCreateWindow: lines between the
// items, and lines to the top-level items too.
inline constexpr unsigned TVS_HASLINES = 0x0001;
inline constexpr unsigned TVS_LINESATROOT = 0x0004;

class CTreeView : public CTreeCtrl, public CView {
    Q_OBJECT
public:
    explicit CTreeView(QWidget* pParent = nullptr);
    ~CTreeView() override;

    CTreeCtrl& GetTreeCtrl() { return *this; }
    const CTreeCtrl& GetTreeCtrl() const { return *this; }

    QWidget* GetWidget() override { return this; }
};
