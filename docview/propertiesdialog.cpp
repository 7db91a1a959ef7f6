/*
 * Ties five text fields to members that the view fills from DescribeResource before DoModal and
 * does not read back.
 */
#include "docview/propertiesdialog.h"

#include "res/resource.h"

CPropertiesDialog::CPropertiesDialog(QWidget* pParent) : CDialog(IDD_PROPERTIES, pParent) {}

CPropertiesDialog::~CPropertiesDialog() = default;

void CPropertiesDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_PROP_CODE, m_strCode);
    // Already formatted with its unit: a size of 1234 arrives as "1234 bytes".
    DDX_Text(pDX, IDC_PROP_SIZE, m_strSize);
    DDX_Text(pDX, IDC_PROP_NAME, m_strName);
    DDX_Text(pDX, IDC_PROP_TYPE, m_strType);
    DDX_Text(pDX, IDC_PROP_DATAPOS, m_strDataPos);
}
