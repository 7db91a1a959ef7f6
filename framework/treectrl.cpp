#include "framework/treectrl.h"

#include "framework/treemodel.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <vector>

CTreeCtrl::CTreeCtrl(QWidget* pParent)
    : QTreeView(pParent), m_pModel(std::make_unique<CTreeModel>()) {
    setModel(m_pModel.get());
    setHeaderHidden(true);
    // One row height for all: the view then never measures rows one by one,
    // which is what keeps a million items cheap to lay out and scroll.
    setUniformRowHeights(true);
    setRootIsDecorated(true);
    setItemsExpandable(true);
    // The double-click opens and closes branches itself, after OnDblclk.
    setExpandsOnDoubleClick(false);
    setAnimated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(16, 16));
    // OnMouseMove hears every move, with or without a button down.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
}

CTreeCtrl::~CTreeCtrl() {
    // The view lets go of the model before the model goes.
    setModel(nullptr);
}

// Items ----------------------------------------------------------------------

void CTreeCtrl::DeleteAllItems() {
    m_pModel->Clear();
}

CTreeNode* CTreeCtrl::InsertItem(const char* szText, CTreeNode* hParent) {
    return InsertItem(szText, 0, 0, hParent);
}

CTreeNode* CTreeCtrl::InsertItem(const char* szText, int nImage, int nSelectedImage,
                                 CTreeNode* hParent) {
    return m_pModel->Insert(szText, nImage, nSelectedImage, hParent);
}

void CTreeCtrl::SortChildren(CTreeNode* hItem) {
    m_pModel->SortChildren(hItem);
}

// Navigation -------------------------------------------------------------------
// These read the nodes themselves, so they see items inserted a moment ago
// that the view has not been told of yet.

CTreeNode* CTreeCtrl::GetRootItem() const {
    return GetChildItem(nullptr);
}

CTreeNode* CTreeCtrl::GetChildItem(CTreeNode* hItem) const {
    const CTreeNode* pNode = hItem != nullptr ? hItem : m_pModel->Root();
    return pNode->ChildCount() == 0 ? nullptr : pNode->Child(0);
}

CTreeNode* CTreeCtrl::GetNextSiblingItem(CTreeNode* hItem) const {
    if (hItem == nullptr) {
        return nullptr;
    }
    const int nNext = hItem->nRow + 1;
    return nNext < hItem->pParent->ChildCount() ? hItem->pParent->Child(nNext) : nullptr;
}

CTreeNode* CTreeCtrl::GetParentItem(CTreeNode* hItem) const {
    if (hItem == nullptr || hItem->pParent == m_pModel->Root()) {
        return nullptr;
    }
    return hItem->pParent;
}

const char* CTreeCtrl::GetItemText(CTreeNode* hItem) const {
    return hItem != nullptr ? hItem->szText : "";
}

int CTreeCtrl::GetItemImage(CTreeNode* hItem) const {
    return hItem != nullptr ? hItem->nImage : -1;
}

int CTreeCtrl::GetItemSelectedImage(CTreeNode* hItem) const {
    return hItem != nullptr ? hItem->nSelectedImage : -1;
}

int CTreeCtrl::GetCount() const {
    return m_pModel->Count();
}

// Selection --------------------------------------------------------------------

QModelIndex CTreeCtrl::IndexOf(CTreeNode* hItem) const {
    m_pModel->Flush();
    return m_pModel->IndexOf(hItem);
}

CTreeNode* CTreeCtrl::GetSelectedItem() const {
    const QModelIndexList aSelected = selectionModel()->selectedIndexes();
    return aSelected.isEmpty() ? nullptr : CTreeModel::NodeOf(aSelected.front());
}

void CTreeCtrl::SelectItem(CTreeNode* hItem) {
    if (hItem == nullptr) {
        selectionModel()->clear();
        return;
    }
    // Open the branches above it from the top down, as a user would.
    std::vector<CTreeNode*> aAncestors;
    for (CTreeNode* p = GetParentItem(hItem); p != nullptr; p = GetParentItem(p)) {
        aAncestors.push_back(p);
    }
    std::for_each(aAncestors.rbegin(), aAncestors.rend(),
                  [this](CTreeNode* p) { expand(IndexOf(p)); });

    const QModelIndex index = IndexOf(hItem);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                 QItemSelectionModel::Rows);
    scrollTo(index);
}

void CTreeCtrl::Expand(CTreeNode* hItem, bool bExpand) {
    if (hItem != nullptr) {
        setExpanded(IndexOf(hItem), bExpand);
    }
}

bool CTreeCtrl::IsExpanded(CTreeNode* hItem) const {
    // The invisible root is always open.
    return hItem == nullptr || isExpanded(IndexOf(hItem));
}

CTreeNode* CTreeCtrl::HitTest(QPoint ptClient) const {
    m_pModel->Flush();
    return CTreeModel::NodeOf(indexAt(ptClient));
}

QRect CTreeCtrl::GetItemRect(CTreeNode* hItem) const {
    return visualRect(IndexOf(hItem));
}

// Images -----------------------------------------------------------------------

void CTreeCtrl::SetImageList(const QImage& strip, int nWidth, QRgb crMask) {
    std::vector<QPixmap> aImages;
    if (!strip.isNull() && nWidth > 0) {
        QImage image = strip.convertToFormat(QImage::Format_ARGB32);
        const QRgb nMask = crMask & RGB_MASK;
        for (int y = 0; y < image.height(); ++y) {
            auto* pLine = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                if ((pLine[x] & RGB_MASK) == nMask) {
                    pLine[x] = 0; // transparent
                }
            }
        }
        for (int x = 0; x + nWidth <= image.width(); x += nWidth) {
            aImages.push_back(QPixmap::fromImage(image.copy(x, 0, nWidth, image.height())));
        }
        setIconSize(QSize(nWidth, image.height()));
    }
    m_pModel->SetImages(std::move(aImages));
    viewport()->update();
}

int CTreeCtrl::GetImageCount() const {
    return m_pModel->ImageCount();
}

// Notifications ----------------------------------------------------------------

void CTreeCtrl::OnDblclk(int* pResult) {
    *pResult = 0;
}

void CTreeCtrl::OnRclick(int* pResult) {
    *pResult = 0;
}

void CTreeCtrl::OnMouseMove(Qt::KeyboardModifiers nFlags, QPoint point) {
    // Nor are the moves of a drag that began there: the view would select
    // the items it passes over.
    const Qt::MouseButtons nButtons =
        m_pMoveEvent != nullptr ? m_pMoveEvent->buttons() : QGuiApplication::mouseButtons();
    if (m_bPressOnNothing && nButtons != Qt::NoButton) {
        return;
    }
    if (m_pMoveEvent != nullptr) {
        QTreeView::mouseMoveEvent(m_pMoveEvent);
        return;
    }
    // Called from outside an event: hand the view a move of its own.
    QMouseEvent event(QEvent::MouseMove, QPointF(point), QPointF(viewport()->mapToGlobal(point)),
                      Qt::NoButton, QGuiApplication::mouseButtons(), nFlags);
    QTreeView::mouseMoveEvent(&event);
}

void CTreeCtrl::ReportRightClick() {
    int nResult = 0;
    OnRclick(&nResult);
}

// QTreeView plumbing -------------------------------------------------------------
// Press and release skip QTreeView's own handlers on purpose: those open and
// close a branch from a click where its expand button would be, and this
// control shows no buttons, so a click there would toggle something unseen.

void CTreeCtrl::mousePressEvent(QMouseEvent* pEvent) {
    m_bPressOnNothing = false;
    if (pEvent->button() == Qt::RightButton) {
        ReportRightClick();
        pEvent->accept();
        return;
    }
    // On empty space the item view would clear the selection and the
    // current item (at the release); here the selected item stays selected.
    if (!indexAt(pEvent->position().toPoint()).isValid()) {
        m_bPressOnNothing = true;
        pEvent->accept();
        return;
    }
    QAbstractItemView::mousePressEvent(pEvent);
}

void CTreeCtrl::mouseReleaseEvent(QMouseEvent* pEvent) {
    if (pEvent->button() == Qt::RightButton || m_bPressOnNothing) {
        m_bPressOnNothing = false;
        pEvent->accept();
        return;
    }
    QAbstractItemView::mouseReleaseEvent(pEvent);
}

void CTreeCtrl::mouseDoubleClickEvent(QMouseEvent* pEvent) {
    pEvent->accept();
    if (pEvent->button() == Qt::RightButton) {
        // The second press of a right double-click is a right press too.
        ReportRightClick();
        return;
    }
    if (pEvent->button() != Qt::LeftButton) {
        return;
    }
    const QPersistentModelIndex index = indexAt(pEvent->position().toPoint());
    m_bPressOnNothing = !index.isValid();
    if (index.isValid() && index != currentIndex()) {
        // The first click landed on another item: this one is only a press.
        QAbstractItemView::mousePressEvent(pEvent);
        return;
    }
    int nResult = 0;
    OnDblclk(&nResult);
    // The handler may have run a dialog; the item may be gone since.
    if (nResult == 0 && index.isValid() && model()->hasChildren(index)) {
        setExpanded(index, !isExpanded(index));
    }
}

void CTreeCtrl::mouseMoveEvent(QMouseEvent* pEvent) {
    // Kept and restored: OnMouseMove may open a menu, whose loop delivers
    // moves of its own before this one is passed on.
    QMouseEvent* pOuter = m_pMoveEvent;
    m_pMoveEvent = pEvent;
    OnMouseMove(pEvent->modifiers(), pEvent->position().toPoint());
    m_pMoveEvent = pOuter;
}

void CTreeCtrl::paintEvent(QPaintEvent* pEvent) {
    // Whatever was inserted since the last flush is shown in this very paint.
    m_pModel->Flush();
    QTreeView::paintEvent(pEvent);
}

QItemSelectionModel::SelectionFlags CTreeCtrl::selectionCommand(const QModelIndex& index,
                                                                const QEvent* pEvent) const {
    const QItemSelectionModel::SelectionFlags nFlags = QTreeView::selectionCommand(index, pEvent);
    // Ctrl+click or Ctrl+Space would leave no item selected; the selection
    // only ever moves from one item to another.
    if (selectionMode() == QAbstractItemView::SingleSelection &&
        nFlags.testFlag(QItemSelectionModel::Deselect)) {
        return QItemSelectionModel::NoUpdate;
    }
    return nFlags;
}

// Lines: dotted, one pixel in two, joining every item to its parent's line and
// the top-level items to each other. The dots keep their place in the content
// as it scrolls, so rows painted apart still join up.
void CTreeCtrl::drawBranches(QPainter* pPainter, const QRect& rect,
                             const QModelIndex& index) const {
    const CTreeNode* pNode = CTreeModel::NodeOf(index);
    if (pNode == nullptr) {
        return;
    }
    const CTreeNode* pRoot = m_pModel->Root();
    int nDepth = 0;
    for (const CTreeNode* p = pNode->pParent; p != pRoot; p = p->pParent) {
        ++nDepth;
    }
    const int nIndent = indentation();
    const int nLowestLevel = rootIsDecorated() ? 0 : 1;
    if (nDepth < nLowestLevel || nIndent <= 0) {
        return;
    }
    // The view knows only the announced rows; a sibling still pending is not
    // drawn yet, so no line may lead to it.
    auto HasNextSibling = [](const CTreeNode* p) {
        return p->nRow + 1 < p->pParent->AnnouncedCount();
    };

    pPainter->save();
    pPainter->setBrushOrigin(-horizontalOffset(), -verticalOffset());
    const QBrush dots(palette().color(QPalette::Dark), Qt::Dense4Pattern);
    const bool bMirror = isRightToLeft();
    auto Fill = [&](int nX, int nY, int nWidth, int nHeight) {
        const int nLeft = bMirror ? rect.left() + rect.right() - nX - nWidth + 1 : nX;
        pPainter->fillRect(QRect(nLeft, nY, nWidth, nHeight), dots);
    };

    const int nMidY = rect.top() + rect.height() / 2;
    int nColumn = rect.right() + 1 - nIndent; // left edge of the item's own level
    const int nMidX = nColumn + nIndent / 2;
    // The item's own level: from the line above to its middle, on down if a
    // sibling follows, and across to the item. The very first top-level item
    // has nothing above it.
    const bool bFirst = pNode->pParent == pRoot && pNode->nRow == 0;
    const int nTop = bFirst ? nMidY : rect.top();
    const int nBottom = HasNextSibling(pNode) ? rect.bottom() : nMidY;
    Fill(nMidX, nTop, 1, nBottom - nTop + 1);
    Fill(nMidX, nMidY, nColumn + nIndent - nMidX, 1);
    // Each level above: a line passes through this row where that ancestor
    // has a sibling still to come.
    const CTreeNode* pAncestor = pNode->pParent;
    for (int nLevel = nDepth - 1; nLevel >= nLowestLevel; --nLevel) {
        nColumn -= nIndent;
        if (HasNextSibling(pAncestor)) {
            Fill(nColumn + nIndent / 2, rect.top(), 1, rect.height());
        }
        pAncestor = pAncestor->pParent;
    }
    pPainter->restore();
}
