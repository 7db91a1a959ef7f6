// Test doubles for the document and the view, for tests of the shell that
// must not depend on what the real document and tree do.
#pragma once

#include "framework/document.h"
#include "framework/treeview.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>

class CSingleDocTemplate;

// Loads a file by looking at it: an existing file whose content does not
// begin with "bad" loads; anything else fails with a message box naming the
// file ("cannot load <name>").
class CFakeDoc : public CDocument {
public:
    void Serialize(CArchive& ar) override;
    bool OnNewDocument() override;

    int m_nLoads = 0;
    int m_nNewDocuments = 0;
    QString m_strLastPath;            // the archive's full path at the last load
    int m_nTypeCountAtLoad = -1;      // the application's type rows at the last load
    bool m_bWaitCursorAtLoad = false; // a wait cursor showed during the last load
};

// A tree view that can be told to handle commands: each id given in
// m_states gets a command handler that counts its runs and a state handler
// that enables it as m_states says. Also counts initial updates.
class CProbeView : public CTreeView {
    Q_OBJECT
public:
    CProbeView();
    void OnInitialUpdate() override;

    // Registers command nID with a counting handler; enabled as bEnabled says.
    void Handle(int nID, bool bEnabled);
    int Runs(int nID) const;

    int m_nInitialUpdates = 0;

private:
    std::map<int, int> m_runs;
    std::map<int, bool> m_states;
};

// The program's template with the doubles: CFakeDoc, CMainFrame, CProbeView.
std::unique_ptr<CSingleDocTemplate> MakeProbeTemplate();
