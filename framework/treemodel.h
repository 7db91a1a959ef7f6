// The tree control's model: compact nodes behind a QAbstractItemModel.
//
// A node is what the control hands out as an item handle, and it is also the
// internal pointer of every QModelIndex that refers to it. (Small sequential
// internal ids would do as well for the model, but Qt 6.4 hashes an index as
// (row << 4) + column + internal id, and such ids make the view's sets of
// persistent indexes collide: collapsing 10k expanded rows took 55 s.)
//
// Appends are cheap: a child added to a parent the views already know is
// kept from them until the next Flush(), which announces each such parent's
// new rows in one beginInsertRows/endInsertRows; a child added under a node
// the views do not know yet needs no announcement of its own, since it
// arrives with that node. Until the flush the views see the model as it was,
// so no one ever reads rows they were not told of. Filling an empty tree thus
// costs one announcement in all, for the top-level rows.
#pragma once

#include "rules/textorder.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <cstdint>
#include <memory>
#include <vector>

struct CTreeNode;

// The children of a node that has some. Most nodes are leaves, so a node
// carries only a pointer to this, null while it has none.
struct CTreeChildren {
    std::vector<CTreeNode*> aNodes;
    // While the views know the node but not all of these: how many they know.
    // -1 otherwise, when they know all of them, or none of them because they
    // do not know the node (its children then come with it).
    int nAnnounced = -1;
};

// 32 bytes, plus the text once in the arena. No sort key of its own: the
// resource tree comes sorted, and SortChildren takes each child's key as it
// gathers the children.
struct CTreeNode {
    CTreeNode* pParent = nullptr; // the invisible root for a top-level item
    std::unique_ptr<CTreeChildren> pChildren;
    const char* szText = ""; // in the model's text arena
    int nRow = 0;            // position among the parent's children, kept exact
    std::int16_t nImage = 0;
    std::int16_t nSelectedImage = 0;

    int ChildCount() const { return pChildren ? static_cast<int>(pChildren->aNodes.size()) : 0; }
    // The children the views may see, if they know this node.
    int AnnouncedCount() const {
        if (!pChildren) {
            return 0;
        }
        return pChildren->nAnnounced >= 0 ? pChildren->nAnnounced : ChildCount();
    }
    CTreeNode* Child(int nIndex) const {
        return pChildren->aNodes[static_cast<std::size_t>(nIndex)];
    }
};

class CTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit CTreeModel(QObject* pParent = nullptr);
    ~CTreeModel() override;

    // Items ------------------------------------------------------------------
    // Appends a node under pParent (nullptr: the root). Image indices outside
    // 0..32767 are stored as -1, "no image". When memory runs out it throws
    // std::bad_alloc and the tree stays as it was.
    CTreeNode* Insert(const char* szText, int nImage, int nSelectedImage, CTreeNode* pParent);
    // Removes every node at once, with one reset.
    void Clear();
    // Sorts the direct children of pParent (nullptr: the root) by
    // CompareItemText, keeping the order of equal texts.
    void SortChildren(CTreeNode* pParent);
    // Tells the views of every node appended since the last flush. The model
    // also flushes itself from the event loop.
    void Flush();

    CTreeNode* Root() { return &m_root; }
    const CTreeNode* Root() const { return &m_root; }
    int Count() const { return m_nCount; }

    // The index of a node the views know (flush first); invalid for the root.
    QModelIndex IndexOf(const CTreeNode* pNode) const;
    // The node of an index of this model; nullptr for an invalid index.
    static CTreeNode* NodeOf(const QModelIndex& index);

    // Images -----------------------------------------------------------------
    void SetImages(std::vector<QPixmap> aImages);
    int ImageCount() const { return static_cast<int>(m_aImages.size()); }

    // QAbstractItemModel -------------------------------------------------------
    QModelIndex index(int nRow, int nColumn, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int nRole = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    CTreeNode* NewNode();
    const char* CopyText(const char* szText);
    // Whether the views have been told of this node.
    bool IsKnown(const CTreeNode* pNode) const;
    void ScheduleFlush();
    QIcon IconFor(const CTreeNode& node) const;
    void FreeAll();

    CTreeNode m_root;
    int m_nCount = 0;

    // Nodes live in fixed blocks that never move, so handles stay valid.
    std::vector<std::unique_ptr<CTreeNode[]>> m_aNodeBlocks;
    int m_nNodesInLastBlock = 0;
    // Texts are packed one after another in blocks of their own.
    std::vector<std::unique_ptr<char[]>> m_aTextBlocks;
    std::size_t m_nTextUsed = 0;
    std::size_t m_nTextCapacity = 0;

    // Known parents with children the views have not been told of yet, each
    // once (a parent joins when it gets its first such child).
    std::vector<CTreeNode*> m_aDirty;
    bool m_bFlushScheduled = false;
    unsigned m_nGeneration = 0; // counts Clear()s

    std::vector<QPixmap> m_aImages;
    mutable QHash<std::uint32_t, QIcon> m_icons; // by (image, selected image)
};
