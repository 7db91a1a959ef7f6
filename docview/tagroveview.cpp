#include "docview/tagroveview.h"

#include "base/diag.h"
#include "docview/finddialog.h"
#include "docview/propertiesdialog.h"
#include "docview/tagrovedoc.h"
#include "framework/cmdtarget.h"
#include "framework/framewnd.h"
#include "framework/msgbox.h"
#include "framework/resources.h"
#include "res/resource.h"
#include "rules/resourcerules.h"

#include <new>

namespace {

constexpr QRgb kImageMask = qRgb(255, 0, 255);
constexpr int kImageWidth = 16;
// How many entries ahead of the one being inserted are fetched.
constexpr std::size_t kFetchAhead = 16;

const char kNotFoundText[] = "Finished searching. Search string not found.";

} // namespace

CTagroveView::CTagroveView(const TypeTable& typeTable) : m_typeTable(typeTable) {
    AddCommandHandler(ID_EDIT_FIND, [this] { OnFind(); });
    AddUpdateHandler(ID_EDIT_FIND, [this](CCmdUI* pCmdUI) { OnUpdateFind(pCmdUI); });
    AddCommandHandler(ID_EDIT_EDIT, [this] { OnEdit(); });
    AddUpdateHandler(ID_EDIT_EDIT, [this](CCmdUI* pCmdUI) { OnUpdateEdit(pCmdUI); });
    AddCommandHandler(ID_EDIT_PROPERTIES, [this] { OnProperties(); });
    AddUpdateHandler(ID_EDIT_PROPERTIES, [this](CCmdUI* pCmdUI) { OnUpdateProperties(pCmdUI); });
    AddCommandHandler(ID_EDIT_FIND_NEXT, [this] { OnFindNext(); });
    AddUpdateHandler(ID_EDIT_FIND_NEXT, [this](CCmdUI* pCmdUI) { OnUpdateFindNext(pCmdUI); });
}

CTagroveView::~CTagroveView() = default;

CTagroveDoc* CTagroveView::GetDocument() const {
    CDocument* pDocument = CTreeView::GetDocument();
    TG_ASSERT(dynamic_cast<CTagroveDoc*>(pDocument) != nullptr);
    return static_cast<CTagroveDoc*>(pDocument);
}

bool CTagroveView::PreCreateWindow(CCreateParams& cs) {
    cs.nStyle |= TVS_HASLINES | TVS_LINESATROOT;
    if (!CTreeView::PreCreateWindow(cs)) {
        return false;
    }
    // The control always draws its lines; whether they reach the top-level
    // items is the root decoration.
    setRootIsDecorated((cs.nStyle & TVS_LINESATROOT) != 0);
    return true;
}

void CTagroveView::OnInitialUpdate() {
    RebuildTree();
}

void CTagroveView::RebuildTree() {
    CTreeView::OnInitialUpdate();
    m_nSearchIndex = -1;

    std::vector<ResourceEntry>& entries = GetDocument()->m_entries;
    if (entries.empty()) {
        // Nothing may stay on screen that no entry owns.
        DeleteAllItems();
        return;
    }

    try {
        m_imageList = res::LoadBitmap(IDB_TREEIMAGES);
        SetImageList(m_imageList, kImageWidth, kImageMask);
        // The old tree goes before the new one is grouped: its memory serves
        // the new one.
        DeleteAllItems();
        InsertResourceTree(*this, GroupResources(entries, m_typeTable), entries);
    } catch (const std::bad_alloc&) {
        // A file of tens of millions of resources can load and still leave
        // too little memory for its tree. Nothing half-built stays on screen,
        // and no entry keeps an item that is gone: the tree and the document
        // both let go.
        DeleteAllItems();
        GetDocument()->ReportOutOfMemory();
    }
}

void InsertResourceTree(CTreeCtrl& tree, const std::vector<ResourceBranch>& branches,
                        std::vector<ResourceEntry>& entries) {
    for (const ResourceBranch& branch : branches) {
        CTreeNode* hBranch =
            tree.InsertItem(branch.strText.c_str(), kImageFolder, kImageFolder, nullptr);
        const bool bMatched = branch.nTypeIndex >= 0;
        const std::vector<std::size_t>& aEntries = branch.aEntries;
        for (std::size_t k = 0; k < aEntries.size(); ++k) {
            // Entries come in name order, scattered over the list: asking for
            // those a little ahead now lets them arrive while these are
            // inserted, instead of one wait each.
            if (k + kFetchAhead < aEntries.size()) {
                const auto* pAhead =
                    reinterpret_cast<const char*>(&entries[aEntries[k + kFetchAhead]]);
                __builtin_prefetch(pAhead, 1);
                __builtin_prefetch(pAhead + sizeof(ResourceEntry) - 1, 1);
            }
            ResourceEntry& entry = entries[aEntries[k]];
            const int nImage = ChooseEntryImage(entry.szTag, bMatched);
            entry.hTreeItem = tree.InsertItem(entry.szName, nImage, nImage, hBranch);
        }
    }
}

int CTagroveView::FindEntryByItem(CTreeNode* hItem) const {
    const std::vector<ResourceEntry>& entries = GetDocument()->m_entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].hTreeItem == hItem) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Properties and the context menu ------------------------------------------------

void CTagroveView::ShowProperties() {
    CTreeNode* hItem = GetSelectedItem();
    if (hItem == nullptr || GetParentItem(hItem) == nullptr) {
        return;
    }
    const int nIndex = FindEntryByItem(hItem);
    if (nIndex < 0) {
        return;
    }

    const ResourceProperties props =
        DescribeResource(GetDocument()->m_entries[static_cast<std::size_t>(nIndex)]);
    CPropertiesDialog dlg;
    dlg.m_strName = props.strName;
    dlg.m_strCode = props.strCode;
    dlg.m_strType = props.strType;
    dlg.m_strSize = props.strSize;
    dlg.m_strDataPos = props.strDataPos;
    dlg.DoModal();
}

void CTagroveView::OnProperties() {
    ShowProperties();
}

void CTagroveView::OnUpdateProperties(CCmdUI* pCmdUI) {
    pCmdUI->Enable(GetSelectedItem() != nullptr);
}

void CTagroveView::OnDblclk(int* pResult) {
    // The selected item, which the double-click's first click has just made.
    ShowProperties();
    // The control then opens or closes a branch as it always does.
    *pResult = 0;
}

void CTagroveView::OnRclick(int* pResult) {
    // The menu waits for the next mouse move, which tells where the pointer is.
    m_bRightClicked = true;
    *pResult = 0;
}

void CTagroveView::OnMouseMove(Qt::KeyboardModifiers nFlags, QPoint point) {
    if (!m_bRightClicked) {
        CTreeView::OnMouseMove(nFlags, point);
        return;
    }
    m_bRightClicked = false;

    CTreeNode* hItem = HitTest(point);
    if (hItem == nullptr) {
        return;
    }
    SelectItem(hItem);
    if (GetParentItem(hItem) == nullptr) {
        return;
    }
    // The frame owns the menu, so its items show the main menu's states, and
    // a chosen command comes back through the routing to this view.
    GetParentFrame()->TrackPopupMenu(IDR_CONTEXTMENU, 0, viewport()->mapToGlobal(point));
    CTreeView::OnMouseMove(nFlags, point);
}

// Find, Find Next and Edit ---------------------------------------------------------

void CTagroveView::OnFind() {
    CFindDialog dlg;
    dlg.m_bMatchCase = m_bMatchCase ? 1 : 0;
    dlg.m_bEditableOnly = m_bEditableOnly ? 1 : 0;
    dlg.m_strFindText = m_strFindText;
    dlg.m_nDirection = m_nDirection;
    if (dlg.DoModal() != IDOK) {
        return;
    }
    m_bMatchCase = dlg.m_bMatchCase != 0;
    m_bEditableOnly = dlg.m_bEditableOnly != 0;
    m_strFindText = dlg.m_strFindText;
    m_nDirection = dlg.m_nDirection;

    // The walk tests its start entry last. From a resource that is the
    // resource itself; from nothing or a branch it is the entry just before
    // the first one in the walking direction, so that the walk covers the
    // list from its first entry on.
    CTreeNode* hSelected = GetSelectedItem();
    if (hSelected != nullptr && GetParentItem(hSelected) != nullptr) {
        const int nIndex = FindEntryByItem(hSelected);
        if (nIndex == -1) {
            TG_ASSERT(false);
            return;
        }
        m_nSearchIndex = nIndex;
    } else {
        const int nCount = static_cast<int>(GetDocument()->m_entries.size());
        m_nSearchIndex = m_nDirection == 1 ? nCount - 1 : 0;
    }

    m_find = CNameFind(m_strFindText, m_bMatchCase);
    m_strFindText = m_find.Text();
    OnFindNext();
}

void CTagroveView::OnFindNext() {
    std::vector<ResourceEntry>& entries = GetDocument()->m_entries;
    const int nCount = static_cast<int>(entries.size());
    if (static_cast<unsigned>(m_nSearchIndex) >= static_cast<unsigned>(nCount)) {
        if (nCount == 0) {
            return;
        }
        m_nSearchIndex = 0;
    }

    // From the entry after the start, wrapping at the ends, back to the
    // start itself, which is tested last.
    const bool bForward = m_nDirection == 1;
    int nCurrent = m_nSearchIndex;
    for (int nTested = 0; nTested < nCount; ++nTested) {
        if (bForward) {
            nCurrent = nCurrent + 1 == nCount ? 0 : nCurrent + 1;
        } else {
            nCurrent = nCurrent == 0 ? nCount - 1 : nCurrent - 1;
        }
        const ResourceEntry& entry = entries[static_cast<std::size_t>(nCurrent)];
        if (m_find.Matches(entry.szName)) {
            SelectItem(entry.hTreeItem);
            m_nSearchIndex = nCurrent;
            return;
        }
    }
    AppMessageBox(kNotFoundText, MB_OK | MB_ICONINFORMATION, static_cast<unsigned>(-1));
}

void CTagroveView::OnEdit() {}

void CTagroveView::OnUpdateFind(CCmdUI* pCmdUI) {
    pCmdUI->Enable(!GetDocument()->m_entries.empty());
}

void CTagroveView::OnUpdateFindNext(CCmdUI* pCmdUI) {
    pCmdUI->Enable(m_nSearchIndex != -1);
}

void CTagroveView::OnUpdateEdit(CCmdUI* pCmdUI) {
    // Asked like every state, though no selection enables editing yet.
    (void)GetSelectedItem();
    pCmdUI->Enable(false);
}
