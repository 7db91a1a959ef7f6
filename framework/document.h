// The document base and the archive through which the framework asks a
// document to load (or store) itself.
#pragma once

#include "framework/cmdtarget.h"

#include <QString>
#include <string>
#include <vector>

class CView;

// Bound to one file for one load or store. The document reads the file
// itself by path (GetFilePath); the archive carries the mode, the path and
// the document's verdict on a load.
class CArchive {
public:
    enum Mode { load, store };

    CArchive(Mode nMode, const QString& strPathName);

    bool IsLoading() const { return m_nMode == load; }
    bool IsStoring() const { return m_nMode == store; }

    // The file's full path, as given to the system's file calls (the bytes
    // of EncodeFileName), and as the program holds it (framework/filenames.h).
    const std::string& GetFilePath() const { return m_strFilePath; }
    const QString& GetPathName() const { return m_strPathName; }

    // A document whose load failed says so here (after telling the user
    // why). The framework then does not complete the open as a success: the
    // document becomes untitled and the file does not join the recent-file
    // list; the views are refreshed all the same.
    void ReportLoadFailure() { m_bLoadFailed = true; }
    bool IsLoadFailed() const { return m_bLoadFailed; }

private:
    Mode m_nMode;
    QString m_strPathName;
    std::string m_strFilePath;
    bool m_bLoadFailed = false;
};

class CDocument : public CCmdTarget {
public:
    CDocument();
    ~CDocument() override;

    // A new, empty document (File > New, start-up without a file). The base
    // empties the document (DeleteContents) and forgets its path; false
    // stops the new document.
    virtual bool OnNewDocument();
    // The open of a file: the base empties the document (DeleteContents),
    // then calls Serialize with a loading archive on the path, and answers
    // false when the document reported a failed load.
    virtual bool OnOpenDocument(const QString& strPathName);
    // Load or store through the archive; the base does nothing.
    virtual void Serialize(CArchive& ar);
    // Empties the document's data; the base has none.
    virtual void DeleteContents();

    // The title shown in the frame's caption: the file's name as shown
    // (DisplayFileName), or "Untitled".
    const QString& GetTitle() const { return m_strTitle; }
    void SetTitle(const QString& strTitle);
    // The full path of the file the document came from; empty when untitled.
    const QString& GetPathName() const { return m_strPathName; }
    // Sets the path and makes the file's name the title; with bAddToMRU the
    // file joins the front of the recent-file list.
    void SetPathName(const QString& strPathName, bool bAddToMRU = true);
    // Forgets the path; the title becomes "Untitled".
    void SetUntitled();

    // The views on this document, in the order they were attached.
    const std::vector<CView*>& GetViews() const { return m_views; }
    void AddView(CView* pView);
    void RemoveView(CView* pView);

private:
    QString m_strTitle;
    QString m_strPathName;
    std::vector<CView*> m_views;
};
