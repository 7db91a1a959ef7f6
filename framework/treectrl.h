// The tree control: the operations the resource view needs of a tree, drawn
// by a QTreeView over a model of compact nodes of our own.
//
// An item handle is a pointer to a node (CTreeNode*); nullptr means "no item",
// and, where a parent is asked for, the invisible root. A handle stays valid
// until DeleteAllItems().
//
// Look: connecting lines between items and at the root, no expand buttons; a
// branch opens and closes on double-click and with the keyboard.
//
// Text order of SortChildren: see CompareItemText in rules/textorder.h
// (free of Qt, so that tools without a window sort exactly the same way):
// bytes with A to Z folded to a to z, ties broken by the unfolded bytes, so
// "apple" < "Banana" < "banana" < "cherry", and bytes from 0x80 up come last.
//
// Mouse: a left click selects the item in its row wherever it lands; a right
// press only reports OnRclick; a double-click reports OnDblclk. The selected
// item stays selected until another one is (Ctrl+click does not deselect, a
// click on empty space changes neither the selection nor the current item).
#pragma once

#include <QImage>
#include <QPoint>
#include <QTreeView>
#include <memory>

struct CTreeNode; // defined in treemodel.h; opaque to users of the control
class CTreeModel;

class CTreeCtrl : public QTreeView {
    Q_OBJECT
public:
    explicit CTreeCtrl(QWidget* pParent = nullptr);
    ~CTreeCtrl() override;

    // Items -----------------------------------------------------------------
    // Removes every item at once; every handle given out so far becomes invalid.
    void DeleteAllItems();
    // Inserts an item as the last child of hParent (nullptr: the root) and
    // returns its handle. The text is copied (single-byte characters, shown as
    // Latin-1). The first form gives image 0, selected or not.
    CTreeNode* InsertItem(const char* szText, CTreeNode* hParent);
    CTreeNode* InsertItem(const char* szText, int nImage, int nSelectedImage, CTreeNode* hParent);
    // Sorts the direct children of hItem (nullptr: the top-level items) by
    // CompareItemText; one level only.
    void SortChildren(CTreeNode* hItem);

    // Navigation ------------------------------------------------------------
    CTreeNode* GetRootItem() const; // first top-level item, or nullptr
    CTreeNode* GetChildItem(CTreeNode* hItem) const;
    CTreeNode* GetNextSiblingItem(CTreeNode* hItem) const;
    CTreeNode* GetParentItem(CTreeNode* hItem) const; // nullptr for a top-level item
    const char* GetItemText(CTreeNode* hItem) const;
    int GetItemImage(CTreeNode* hItem) const;
    int GetItemSelectedImage(CTreeNode* hItem) const;
    int GetCount() const; // all items, every level

    // Selection -------------------------------------------------------------
    CTreeNode* GetSelectedItem() const; // nullptr when nothing is selected
    // Makes hItem the selected (and current) item, opening its parent's branch
    // and scrolling it into view. nullptr clears the selection.
    void SelectItem(CTreeNode* hItem);
    // Opens or closes a branch.
    void Expand(CTreeNode* hItem, bool bExpand);
    bool IsExpanded(CTreeNode* hItem) const;

    // The item under a point in the control's client (viewport) coordinates,
    // or nullptr over empty space.
    CTreeNode* HitTest(QPoint ptClient) const;
    // The rectangle of an item in client coordinates (for tests and menus).
    QRect GetItemRect(CTreeNode* hItem) const;

    // Images ----------------------------------------------------------------
    // Replaces the image list by a strip of images nWidth pixels wide, cut
    // from left to right; pixels of crMask become transparent. An empty strip
    // removes the images.
    void SetImageList(const QImage& strip, int nWidth, QRgb crMask);
    int GetImageCount() const;

protected:
    // Notifications, delivered to the control itself as reflected messages
    // were to the old tree view. *pResult = 0 lets the control go on with its
    // own handling (a double-click then opens or closes the branch).
    virtual void OnDblclk(int* pResult);
    // A right button press: the selection does not change.
    virtual void OnRclick(int* pResult);
    // Every mouse move over the control, buttons pressed or not. The base
    // implementation does the control's own mouse-move handling.
    virtual void OnMouseMove(Qt::KeyboardModifiers nFlags, QPoint point);

    // QTreeView plumbing (implemented by the control; derived classes override
    // the On... hooks above instead).
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;
    void drawBranches(QPainter* pPainter, const QRect& rect,
                      const QModelIndex& index) const override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* pEvent) const override;

private:
    // The index of an item, with every pending insertion announced first.
    QModelIndex IndexOf(CTreeNode* hItem) const;
    void ReportRightClick();

    std::unique_ptr<CTreeModel> m_pModel;
    // The move being delivered, for the base OnMouseMove to pass on.
    QMouseEvent* m_pMoveEvent = nullptr;
    // The left or middle press in progress landed on no item: its moves and
    // its release are not the view's either.
    bool m_bPressOnNothing = false;
};
