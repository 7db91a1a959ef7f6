#include "framework/treemodel.h"

#include <QMetaObject>
#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

namespace {

// 1024 nodes of 32 bytes: a block is small for a small tree and a 1M-item
// tree needs only a thousand of them.
constexpr int kNodesPerBlock = 1024;
static_assert(sizeof(void*) != 8 || sizeof(CTreeNode) <= 32, "a node has grown");
constexpr std::size_t kTextBlockSize = 64 * 1024;
// How far ahead a sort asks for the nodes and texts it is about to read.
constexpr std::size_t kFetchAhead = 16;

std::int16_t ImageIndex(int nImage) {
    return (nImage >= 0 && nImage <= std::numeric_limits<std::int16_t>::max())
               ? static_cast<std::int16_t>(nImage)
               : std::int16_t{-1};
}

} // namespace

CTreeModel::CTreeModel(QObject* pParent) : QAbstractItemModel(pParent) {
    m_root.pChildren = std::make_unique<CTreeChildren>();
}

CTreeModel::~CTreeModel() = default;

CTreeNode* CTreeModel::NewNode() {
    if (m_aNodeBlocks.empty() || m_nNodesInLastBlock == kNodesPerBlock) {
        m_aNodeBlocks.push_back(std::make_unique<CTreeNode[]>(kNodesPerBlock));
        m_nNodesInLastBlock = 0;
    }
    return &m_aNodeBlocks.back()[m_nNodesInLastBlock++];
}

const char* CTreeModel::CopyText(const char* szText) {
    const std::size_t nSize = std::strlen(szText) + 1;
    if (nSize > m_nTextCapacity - m_nTextUsed) {
        const std::size_t nBlock = std::max(kTextBlockSize, nSize);
        m_aTextBlocks.push_back(std::make_unique_for_overwrite<char[]>(nBlock));
        m_nTextUsed = 0;
        m_nTextCapacity = nBlock;
    }
    char* pCopy = m_aTextBlocks.back().get() + m_nTextUsed;
    std::memcpy(pCopy, szText, nSize);
    m_nTextUsed += nSize;
    return pCopy;
}

CTreeNode* CTreeModel::Insert(const char* szText, int nImage, int nSelectedImage,
                              CTreeNode* pParent) {
    CTreeNode* pOwner = pParent != nullptr ? pParent : &m_root;
    CTreeNode* pNode = NewNode();
    pNode->pParent = pOwner;
    pNode->szText = CopyText(szText != nullptr ? szText : "");
    pNode->nRow = pOwner->ChildCount();
    pNode->nImage = ImageIndex(nImage);
    pNode->nSelectedImage = ImageIndex(nSelectedImage);

    if (!pOwner->pChildren) {
        pOwner->pChildren = std::make_unique<CTreeChildren>();
    }
    // A known parent that was up to date joins the flush list; one that is
    // already on it, or that the views do not know yet, needs nothing more.
    // Should a list fail to grow (memory has run out), the tree stays as it
    // was; the node taken from its block goes unused.
    CTreeChildren& children = *pOwner->pChildren;
    const bool bJoins = children.nAnnounced < 0 && IsKnown(pOwner);
    if (bJoins) {
        m_aDirty.push_back(pOwner);
    }
    try {
        children.aNodes.push_back(pNode);
    } catch (...) {
        if (bJoins) {
            m_aDirty.pop_back();
        }
        throw;
    }
    ++m_nCount;
    if (bJoins) {
        children.nAnnounced = pNode->nRow;
        ScheduleFlush();
    }
    return pNode;
}

void CTreeModel::ScheduleFlush() {
    if (m_bFlushScheduled) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_bFlushScheduled = false;
            Flush();
        },
        Qt::QueuedConnection);
    // Set once the call is on its way: should posting it run out of memory,
    // the next insertion asks again.
    m_bFlushScheduled = true;
}

bool CTreeModel::IsKnown(const CTreeNode* pNode) const {
    for (; pNode != &m_root; pNode = pNode->pParent) {
        if (pNode->nRow >= pNode->pParent->AnnouncedCount()) {
            return false;
        }
    }
    return true;
}

void CTreeModel::Flush() {
    // A slot behind rowsInserted may append again; that goes on a fresh list.
    std::vector<CTreeNode*> aDirty;
    aDirty.swap(m_aDirty);
    const unsigned nGeneration = m_nGeneration;
    for (CTreeNode* pParent : aDirty) {
        // ... and one that empties the model leaves nothing here to announce.
        if (m_nGeneration != nGeneration) {
            return;
        }
        CTreeChildren& children = *pParent->pChildren;
        const int nFirst = children.nAnnounced;
        const int nLast = pParent->ChildCount() - 1;
        beginInsertRows(IndexOf(pParent), nFirst, nLast);
        children.nAnnounced = -1; // all of them, and all below them
        endInsertRows();
    }
}

void CTreeModel::FreeAll() {
    // Allocates nothing, so that emptying the tree works when memory has run out.
    std::vector<CTreeNode*>().swap(m_root.pChildren->aNodes);
    m_root.pChildren->nAnnounced = -1;
    m_aNodeBlocks.clear();
    m_nNodesInLastBlock = 0;
    m_aTextBlocks.clear();
    m_nTextUsed = 0;
    m_nTextCapacity = 0;
    m_aDirty.clear();
    m_nCount = 0;
}

void CTreeModel::Clear() {
    beginResetModel();
    FreeAll();
    ++m_nGeneration;
    endResetModel();
}

void CTreeModel::SortChildren(CTreeNode* pParent) {
    // Rows the views do not know yet must not be moved among those they do.
    Flush();
    CTreeNode* pOwner = pParent != nullptr ? pParent : &m_root;
    if (pOwner->ChildCount() < 2) {
        return;
    }

    std::vector<CTreeNode*>& aChildren = pOwner->pChildren->aNodes;
    std::vector<ItemTextSortItem> aItems;
    aItems.reserve(aChildren.size());
    // Key and text taken out: each node is read once, in the order the
    // children were made, not again at every comparison. Children made among
    // others' lie apart in memory, so the nodes and then the texts of those
    // a little ahead are asked for early: they arrive while these are read,
    // instead of one wait each (a million children of 62 parents, filled
    // in turns: 185 ms to fill and sort them, against 496 ms without).
    const std::size_t nCount = aChildren.size();
    for (std::size_t i = 0; i < nCount; ++i) {
        if (i + 2 * kFetchAhead < nCount) {
            __builtin_prefetch(aChildren[i + 2 * kFetchAhead]);
        }
        if (i + kFetchAhead < nCount) {
            __builtin_prefetch(aChildren[i + kFetchAhead]->szText);
        }
        const char* szText = aChildren[i]->szText;
        aItems.push_back({ItemTextSortKey(szText), szText, i});
    }
    // The control's order: CompareItemText (bytes with A to Z folded, ties by
    // the bytes themselves), stable, through the one sort that the
    // command-line tool uses too. Sorted before the views are told, so that
    // running out of memory here leaves them and the tree as they were.
    SortByItemText(aItems);
    const std::vector<CTreeNode*> aBefore = aChildren;

    const QList<QPersistentModelIndex> aParents =
        pOwner == &m_root ? QList<QPersistentModelIndex>{}
                          : QList<QPersistentModelIndex>{IndexOf(pOwner)};
    emit layoutAboutToBeChanged(aParents, QAbstractItemModel::VerticalSortHint);
    // Taken after the signal: its receivers make persistent indexes of their own.
    const QModelIndexList aPersistent = persistentIndexList();
    for (std::size_t i = 0; i < aItems.size(); ++i) {
        aChildren[i] = aBefore[aItems[i].nIndex];
        aChildren[i]->nRow = static_cast<int>(i);
    }

    // The node is the index's identity, so its new row is simply its own.
    QModelIndexList aFrom;
    QModelIndexList aTo;
    for (const QModelIndex& index : aPersistent) {
        CTreeNode* pNode = NodeOf(index);
        if (pNode->pParent == pOwner && pNode->nRow != index.row()) {
            aFrom.append(index);
            aTo.append(createIndex(pNode->nRow, index.column(), pNode));
        }
    }
    changePersistentIndexList(aFrom, aTo);
    emit layoutChanged(aParents, QAbstractItemModel::VerticalSortHint);
}

QModelIndex CTreeModel::IndexOf(const CTreeNode* pNode) const {
    if (pNode == nullptr || pNode == &m_root) {
        return {};
    }
    assert(IsKnown(pNode) && "flush before asking for the index of a new item");
    return createIndex(pNode->nRow, 0, const_cast<CTreeNode*>(pNode));
}

CTreeNode* CTreeModel::NodeOf(const QModelIndex& index) {
    return index.isValid() ? static_cast<CTreeNode*>(index.internalPointer()) : nullptr;
}

void CTreeModel::SetImages(std::vector<QPixmap> aImages) {
    m_aImages = std::move(aImages);
    m_icons.clear();
}

QIcon CTreeModel::IconFor(const CTreeNode& node) const {
    const auto nKey = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(node.nImage)) << 16) |
                      static_cast<std::uint16_t>(node.nSelectedImage);
    const auto it = m_icons.constFind(nKey);
    if (it != m_icons.constEnd()) {
        return *it;
    }
    const auto nImages = static_cast<int>(m_aImages.size());
    QIcon icon;
    if (node.nImage >= 0 && node.nImage < nImages) {
        const int nSelected = (node.nSelectedImage >= 0 && node.nSelectedImage < nImages)
                                  ? node.nSelectedImage
                                  : node.nImage;
        icon.addPixmap(m_aImages[static_cast<std::size_t>(node.nImage)], QIcon::Normal);
        // Given explicitly, or Qt would tint the picture of a selected item.
        icon.addPixmap(m_aImages[static_cast<std::size_t>(nSelected)], QIcon::Selected);
    }
    m_icons.insert(nKey, icon);
    return icon;
}

QModelIndex CTreeModel::index(int nRow, int nColumn, const QModelIndex& parent) const {
    if (nColumn != 0 || nRow < 0 || (parent.isValid() && parent.column() != 0)) {
        return {};
    }
    const CTreeNode* pOwner = parent.isValid() ? NodeOf(parent) : &m_root;
    if (nRow >= pOwner->AnnouncedCount()) {
        return {};
    }
    return createIndex(nRow, 0, pOwner->Child(nRow));
}

QModelIndex CTreeModel::parent(const QModelIndex& child) const {
    const CTreeNode* pNode = NodeOf(child);
    if (pNode == nullptr || pNode->pParent == &m_root) {
        return {};
    }
    return createIndex(pNode->pParent->nRow, 0, pNode->pParent);
}

int CTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return m_root.AnnouncedCount();
    }
    return parent.column() == 0 ? NodeOf(parent)->AnnouncedCount() : 0;
}

int CTreeModel::columnCount(const QModelIndex& /*parent*/) const {
    return 1;
}

bool CTreeModel::hasChildren(const QModelIndex& parent) const {
    return rowCount(parent) > 0;
}

QVariant CTreeModel::data(const QModelIndex& index, int nRole) const {
    const CTreeNode* pNode = NodeOf(index);
    if (pNode == nullptr) {
        return {};
    }
    switch (nRole) {
    case Qt::DisplayRole:
        // Item texts are single bytes in no particular code page.
        return QString::fromLatin1(pNode->szText);
    case Qt::DecorationRole: {
        QIcon icon = IconFor(*pNode);
        return icon.isNull() ? QVariant() : QVariant(icon);
    }
    default:
        return {};
    }
}

Qt::ItemFlags CTreeModel::flags(const QModelIndex& index) const {
    const CTreeNode* pNode = NodeOf(index);
    if (pNode == nullptr) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags nFlags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Asked again at every layout, so it may change when a leaf gets a child.
    // Without it, the view's expandAll() takes every leaf for a branch and
    // keeps a persistent index for each: 1M of them, 170 MB and seconds.
    if (pNode->AnnouncedCount() == 0) {
        nFlags |= Qt::ItemNeverHasChildren;
    }
    return nFlags;
}
