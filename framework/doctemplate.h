// The single-document template: makes the one document, the frame and the
// view, and carries New and Open out on them.
//
// Factories stand in for creation by run-time class; MakeSingleDocTemplate
// gives the usual ones for a document, frame and view class.
//
//   New  (OpenDocumentFile("")): OnNewDocument, the title "Untitled", then
//        the views' initial update.
//   Open (OpenDocumentFile(path)): a wait cursor while it runs; the full
//        path; OnOpenDocument; on success the path and title of the file and
//        the file at the front of the recent-file list; on a failed load an
//        untitled document; either way the views' initial update.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class CDocument;
class CFrameWnd;
class CView;

class CSingleDocTemplate {
public:
    using DocumentFactory = std::function<std::unique_ptr<CDocument>()>;
    using FrameFactory = std::function<std::unique_ptr<CFrameWnd>()>;
    // The frame takes over the view's widget (see CView::GetWidget).
    using ViewFactory = std::function<CView*()>;

    // Fields of the template's string (string nIDResource), in order.
    enum DocStringIndex {
        windowTitle,
        docName,
        fileNewName,
        filterName,
        filterExt,
        regFileTypeId,
        regFileTypeName
    };

    CSingleDocTemplate(int nIDResource, DocumentFactory makeDocument, FrameFactory makeFrame,
                       ViewFactory makeView);
    ~CSingleDocTemplate(); // destroys the frame (and with it the view), then the document

    int GetResourceID() const { return m_nIDResource; }
    QString GetDocString(DocStringIndex nIndex) const;

    // strPathName empty: a new document. The first call creates document,
    // frame and view and makes the frame the application's main window.
    // Returns the document when the new document or the load succeeded;
    // nullptr when it failed (the document then stays, untitled) or when
    // the frame could not be created (GetFrame() stays nullptr).
    CDocument* OpenDocumentFile(const QString& strPathName);

    CDocument* GetDocument() const { return m_pDocument.get(); }
    CFrameWnd* GetFrame() const { return m_pFrame.get(); }

private:
    bool CreateDocumentAndFrame();
    void InitialUpdate();

    int m_nIDResource;
    DocumentFactory m_makeDocument;
    FrameFactory m_makeFrame;
    ViewFactory m_makeView;
    std::unique_ptr<CDocument> m_pDocument;
    std::unique_ptr<CFrameWnd> m_pFrame;
};

template <class TDocument, class TFrame, class TView>
std::unique_ptr<CSingleDocTemplate> MakeSingleDocTemplate(int nIDResource) {
    return std::make_unique<CSingleDocTemplate>(
        nIDResource, [] { return std::make_unique<TDocument>(); },
        [] { return std::make_unique<TFrame>(); }, []() -> CView* { return new TView(); });
}
