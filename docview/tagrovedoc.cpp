#include "docview/tagrovedoc.h"

#include "framework/app.h"
#include "framework/framewnd.h"
#include "framework/msgbox.h"
#include "framework/statusbar.h"
#include "rules/resourcerules.h"

#include <QString>

CTagroveDoc::CTagroveDoc() = default;

CTagroveDoc::~CTagroveDoc() = default;

// The base calls this for File > New as for every open, so a new document
// holds no entries of the file before it.
void CTagroveDoc::DeleteContents() {
    m_entries.clear();
}

void CTagroveDoc::ReportOutOfMemory() {
    // Emptied first, its memory given back: the message box needs some.
    std::vector<ResourceEntry>().swap(m_entries);
    SetUntitled();
    if (CFrameWnd* pFrame = GetApp()->GetMainWnd()) {
        pFrame->SetIdleMessage();
    }
    AppMessageBox(kMemoryErrorText);
}

void CTagroveDoc::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        return;
    }

    m_entries.clear();
    // The library reads the file on its own stream; the archive only names it.
    if (!LoadDataFile(ar.GetFilePath().c_str(), m_entries)) {
        AppMessageBox(GetErrorText());
        // Not an open: the document stays untitled and the file stays off the
        // recent list. The entries read before the failure are still shown.
        ar.ReportLoadFailure();
        return;
    }

    for (ResourceEntry& entry : m_entries) {
        entry.hTreeItem = nullptr;
    }
    CFrameWnd* pFrame = GetApp()->GetMainWnd();
    if (pFrame != nullptr && pFrame->GetMessageBar() != nullptr) {
        const std::string strStatus = LoadedStatusText(m_entries.size());
        pFrame->GetMessageBar()->SetPaneText(0, QString::fromLatin1(strStatus), true);
    }
}
