/*
 * Ties the search controls to members the view sets before DoModal and reads back only after IDOK.
 */
#include "docview/finddialog.h"

#include "res/resource.h"

CFindDialog::CFindDialog(QWidget* pParent) : CDialog(IDD_FIND, pParent) {}

CFindDialog::~CFindDialog() = default;

void CFindDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Check(pDX, IDC_FIND_MATCH_CASE, m_bMatchCase);
    DDX_Check(pDX, IDC_FIND_EDITABLE_ONLY, m_bEditableOnly);
    DDX_Text(pDX, IDC_FIND_TEXT, m_strFindText);
    // Down is the group's button 0, so Up yields 1.
    DDX_Radio(pDX, IDC_FIND_DOWN, m_nDirection);
}
