#include "app/previewdialog.h"

#include "res/resource.h"

CPreviewDialog::CPreviewDialog(QWidget* pParent) : CDialog(IDD_PREVIEW, pParent) {}

CPreviewDialog::~CPreviewDialog() = default;

void CPreviewDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Check(pDX, IDC_DONT_SHOW_AGAIN, m_bDontShowAgain);
}
