// The document: the resource entries of one opened data file, in the order of
// the file's descriptor table. It reads data files and never writes them.
#pragma once

#include "datlib/datlib.h"
#include "framework/document.h"

#include <vector>

class CTagroveDoc : public CDocument {
public:
    CTagroveDoc();
    ~CTagroveDoc() override;

    // The entries of the last file loaded, in descriptor order; the views read
    // them and write each entry's hTreeItem.
    std::vector<ResourceEntry> m_entries;

    // Loading: fills m_entries from the archive's file and reports the count
    // in the status bar, or the library's reason in a message box. Storing:
    // nothing, the program saves no file.
    void Serialize(CArchive& ar) override;
    // A new document and every open start from an empty list.
    void DeleteContents() override;
    // Memory ran out while the file was being shown: the document lets go of
    // it (an empty list, untitled, the load's report off the status bar) and
    // tells the user, with the library's text for a load that ran out.
    void ReportOutOfMemory();
};
