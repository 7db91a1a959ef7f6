// The resource view: a tree of every entry of the document, grouped under one
// branch per type of the catalogue and "Unknown Data Types". It also carries
// the properties dialog, the context menu and the search.
//
// The tree's only link to the data is each entry's hTreeItem; the way back
// from an item to its entry is FindEntryByItem.
#pragma once

#include "datlib/datlib.h"
#include "framework/treeview.h"
#include "rules/resourcerules.h"

#include <QImage>
#include <string>
#include <vector>

class CCmdUI;
class CTagroveDoc;
struct ResourceBranch;
struct TypeTable;

class CTagroveView : public CTreeView {
    Q_OBJECT
public:
    // The tree groups by typeTable, which the application owns for the whole
    // run and fills at the end of start-up; it is read at every rebuild.
    explicit CTagroveView(const TypeTable& typeTable);
    ~CTagroveView() override;

    CTagroveDoc* GetDocument() const;

    bool PreCreateWindow(CCreateParams& cs) override;
    // After every new document and every open: the tree is built anew.
    void OnInitialUpdate() override;
    // The tree of the document's entries as GroupResources has them. When
    // memory runs out on the way, the tree and the document are emptied and
    // the user is told (CTagroveDoc::ReportOutOfMemory); nothing is thrown.
    void RebuildTree();

    // The index of the first entry whose item is hItem, or -1 (a branch, an
    // item no entry owns, or none).
    int FindEntryByItem(CTreeNode* hItem) const;
    // "File Properties" for the selected resource; nothing for a branch or
    // when nothing is selected.
    void ShowProperties();

    // Commands.
    void OnFind();
    void OnFindNext();
    void OnEdit();
    void OnProperties();
    void OnUpdateFind(CCmdUI* pCmdUI);
    void OnUpdateFindNext(CCmdUI* pCmdUI);
    void OnUpdateEdit(CCmdUI* pCmdUI);
    void OnUpdateProperties(CCmdUI* pCmdUI);

    // Search state, kept across documents except m_nSearchIndex, which every
    // rebuild resets.
    bool m_bMatchCase = false;
    bool m_bEditableOnly = false;
    std::string m_strFindText; // lower-cased when Match case was off
    CNameFind m_find;          // what Find Next looks for: the last Find's text and case
    int m_nDirection = 1;      // 1 toward higher entry indices, else toward lower
    int m_nSearchIndex = -1;   // the entry where the last search started or matched; -1 none

protected:
    void OnDblclk(int* pResult) override;
    void OnRclick(int* pResult) override;
    void OnMouseMove(Qt::KeyboardModifiers nFlags, QPoint point) override;

private:
    const TypeTable& m_typeTable;
    QImage m_imageList;           // the strip of bitmap 134, loaded anew by every rebuild
    bool m_bRightClicked = false; // a right-click waits for the next mouse move
};

// The rebuild's insertions: each branch at the end of the top level, then its
// entries under it, all in the order given (GroupResources has sorted them in
// the control's text order, so the control sorts nothing), and each entry's
// item stored in its hTreeItem. When memory runs out it throws std::bad_alloc
// and leaves the tree part-built, for the caller to empty.
void InsertResourceTree(CTreeCtrl& tree, const std::vector<ResourceBranch>& branches,
                        std::vector<ResourceEntry>& entries);
