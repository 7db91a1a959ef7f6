#include "framework/doctemplate.h"

#include "framework/app.h"
#include "framework/document.h"
#include "framework/filenames.h"
#include "framework/framewnd.h"
#include "framework/strings.h"
#include "framework/view.h"
#include "framework/waitcursor.h"

CSingleDocTemplate::CSingleDocTemplate(int nIDResource, DocumentFactory makeDocument,
                                       FrameFactory makeFrame, ViewFactory makeView)
    : m_nIDResource(nIDResource), m_makeDocument(std::move(makeDocument)),
      m_makeFrame(std::move(makeFrame)), m_makeView(std::move(makeView)) {}

CSingleDocTemplate::~CSingleDocTemplate() {
    CApp* pApp = GetApp();
    if (pApp && m_pFrame && pApp->GetMainWnd() == m_pFrame.get()) {
        pApp->SetMainWnd(nullptr);
    }
    m_pFrame.reset();
    m_pDocument.reset();
}

QString CSingleDocTemplate::GetDocString(DocStringIndex nIndex) const {
    return LoadStringField(m_nIDResource, nIndex);
}

bool CSingleDocTemplate::CreateDocumentAndFrame() {
    std::unique_ptr<CDocument> pDocument = m_makeDocument();
    std::unique_ptr<CFrameWnd> pFrame = m_makeFrame();
    CView* pView = m_makeView(); // owned by the frame from LoadFrame on
    if (!pFrame->LoadFrame(m_nIDResource, pDocument.get(), pView)) {
        return false;
    }
    m_pDocument = std::move(pDocument);
    m_pFrame = std::move(pFrame);
    if (CApp* pApp = GetApp()) {
        pApp->SetMainWnd(m_pFrame.get());
    }
    return true;
}

CDocument* CSingleDocTemplate::OpenDocumentFile(const QString& strPathName) {
    if (!m_pDocument && !CreateDocumentAndFrame()) {
        return nullptr;
    }
    CDocument* pDocument = m_pDocument.get();
    if (strPathName.isEmpty()) {
        if (!pDocument->OnNewDocument()) {
            return nullptr;
        }
        pDocument->SetUntitled();
        InitialUpdate();
        return pDocument;
    }

    const QString strFullPath = FullFileName(strPathName);
    bool bLoaded = false;
    {
        CWaitCursor wait;
        bLoaded = pDocument->OnOpenDocument(strFullPath);
    }
    // A failed load is not completed as an open: the title does not name the
    // file and the file does not join the recent-file list. The views still
    // show what the document holds.
    if (bLoaded) {
        pDocument->SetPathName(strFullPath, false);
    } else {
        pDocument->SetUntitled();
    }
    InitialUpdate();
    // A view may still give the file up (a tree that runs out of memory
    // leaves the document untitled): only a file that is still open joins
    // the list.
    bLoaded = bLoaded && pDocument->GetPathName() == strFullPath;
    if (bLoaded) {
        if (CApp* pApp = GetApp()) {
            pApp->AddToRecentFileList(strFullPath);
        }
    }
    return bLoaded ? pDocument : nullptr;
}

void CSingleDocTemplate::InitialUpdate() {
    // A copy: a view may not leave the list while we walk it, but be safe.
    const std::vector<CView*> views = m_pDocument->GetViews();
    for (CView* pView : views) {
        pView->OnInitialUpdate();
    }
}
