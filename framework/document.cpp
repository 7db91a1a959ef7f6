/*
 * Keeps a document's title, path and attached views in step, and runs New and Open as "empty
 * first, then fill". An open wraps the path in a loading archive, hands it to Serialize and turns
 * the archive's failure flag into the result. Neither New nor Open touches the title: the caller
 * finishes with SetPathName or SetUntitled, and both pass through SetTitle, which refreshes the
 * caption of each attached view's frame.
 */
#include "framework/document.h"

#include "framework/app.h"
#include "framework/filenames.h"
#include "framework/framewnd.h"
#include "framework/view.h"

#include <QFileInfo>
#include <algorithm>

namespace {

const char kUntitled[] = "Untitled";

} // namespace

CArchive::CArchive(Mode nMode, const QString& strPathName)
    : m_nMode(nMode), m_strPathName(strPathName),
      m_strFilePath(EncodeFileName(strPathName).toStdString()) {}

CDocument::CDocument() : m_strTitle(QString::fromLatin1(kUntitled)) {}

// The views are not owned here; clearing their back pointers keeps a view that outlives the
// document from using it.
CDocument::~CDocument() {
    for (CView* pView : m_views) {
        pView->m_pDocument = nullptr;
    }
}

bool CDocument::OnNewDocument() {
    DeleteContents();
    m_strPathName.clear();
    return true;
}

bool CDocument::OnOpenDocument(const QString& strPathName) {
    DeleteContents();
    CArchive ar(CArchive::load, strPathName);
    Serialize(ar);
    return !ar.IsLoadFailed();
}

void CDocument::Serialize(CArchive& /*ar*/) {}

void CDocument::DeleteContents() {}

void CDocument::SetTitle(const QString& strTitle) {
    m_strTitle = strTitle;
    for (CView* pView : m_views) {
        if (CFrameWnd* pFrame = pView->GetParentFrame()) {
            pFrame->OnUpdateFrameTitle();
        }
    }
}

void CDocument::SetPathName(const QString& strPathName, bool bAddToMRU) {
    m_strPathName = strPathName;
    SetTitle(DisplayFileName(QFileInfo(strPathName).fileName()));
    if (bAddToMRU) {
        if (CApp* pApp = GetApp()) {
            pApp->AddToRecentFileList(strPathName);
        }
    }
}

void CDocument::SetUntitled() {
    m_strPathName.clear();
    SetTitle(QString::fromLatin1(kUntitled));
}

// Adding a view again keeps its single entry and its place in the order.
void CDocument::AddView(CView* pView) {
    if (std::find(m_views.begin(), m_views.end(), pView) == m_views.end()) {
        m_views.push_back(pView);
    }
    pView->m_pDocument = this;
}

void CDocument::RemoveView(CView* pView) {
    m_views.erase(std::remove(m_views.begin(), m_views.end(), pView), m_views.end());
    pView->m_pDocument = nullptr;
}
