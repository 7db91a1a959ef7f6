#include "support/doubles.h"

#include "app/mainfrm.h"
#include "app/tagrove.h"
#include "framework/doctemplate.h"
#include "framework/msgbox.h"
#include "res/resource.h"

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QFileInfo>

void CFakeDoc::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        return;
    }
    ++m_nLoads;
    m_strLastPath = ar.GetPathName();
    m_nTypeCountAtLoad = GetTagroveApp()->GetTypeTable().m_nTypeCount;
    const QCursor* pCursor = QApplication::overrideCursor();
    m_bWaitCursorAtLoad = pCursor && pCursor->shape() == Qt::WaitCursor;
    QFile file(QString::fromLocal8Bit(ar.GetFilePath().c_str()));
    if (!file.open(QIODevice::ReadOnly) || file.peek(3) == "bad") {
        AppMessageBox(QStringLiteral("cannot load ") + QFileInfo(ar.GetPathName()).fileName());
        ar.ReportLoadFailure();
    }
}

bool CFakeDoc::OnNewDocument() {
    ++m_nNewDocuments;
    return CDocument::OnNewDocument();
}

CProbeView::CProbeView() = default;

void CProbeView::OnInitialUpdate() {
    ++m_nInitialUpdates;
    CTreeView::OnInitialUpdate();
}

void CProbeView::Handle(int nID, bool bEnabled) {
    m_states[nID] = bEnabled;
    AddCommandHandler(nID, [this, nID] { ++m_runs[nID]; });
    AddUpdateHandler(nID, [this, nID](CCmdUI* pCmdUI) { pCmdUI->Enable(m_states[nID]); });
}

int CProbeView::Runs(int nID) const {
    const auto it = m_runs.find(nID);
    return it == m_runs.end() ? 0 : it->second;
}

std::unique_ptr<CSingleDocTemplate> MakeProbeTemplate() {
    return MakeSingleDocTemplate<CFakeDoc, CMainFrame, CProbeView>(IDR_MAINFRAME);
}
