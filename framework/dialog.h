// Modal dialogs built from a template of res/ (res::DialogTemplate), with
// data exchange between members and controls by control id.
//
// A derived dialog names its template and exchanges its members:
//
//     class CPreviewDialog : public CDialog {
//     public:
//         explicit CPreviewDialog(QWidget* pParent = nullptr)
//             : CDialog(IDD_PREVIEW, pParent) {}
//         int m_bDontShowAgain = 0;
//     protected:
//         void DoDataExchange(CDataExchange* pDX) override {
//             DDX_Check(pDX, IDC_DONT_SHOW_AGAIN, m_bDontShowAgain);
//         }
//     };
//
// The builder: positions and sizes in dialog units become pixels from the
// dialog font (x * average character width / 4, y * character height / 8;
// where a stand-in font runs wider than the one the layout was made for, the
// horizontal unit grows until every one-line text fits its control);
// each control's object name is its id (QString::number(nID); none for -1);
// tab order is template order and only WS_TABSTOP controls take the focus by
// Tab; the first of them has the focus when the dialog opens; WS_GROUP starts
// a radio group; a static text is the buddy of the control after it.
//
// DoModal: the members go to the controls (UpdateData(false)), OnInitDialog,
// then the dialog runs through the modal seam. OK (button 1, Enter) runs
// OnOK: the controls go to the members (UpdateData(true)) and the dialog ends
// with IDOK. Cancel (button 2), Esc and the close box run OnCancel: the
// dialog ends with IDCANCEL and nothing is exchanged.
#pragma once

#include <QDialog>
#include <QString>
#include <string>
#include <vector>

namespace res {
struct DialogTemplate;
}

class CDialog;

class CDataExchange {
public:
    CDataExchange(CDialog* pDlgWnd, bool bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

    // true: controls to members; false: members to controls.
    const bool m_bSaveAndValidate;
    CDialog* const m_pDlgWnd;
};

// Text of an edit or static control. std::string holds single-byte text
// (Latin-1); a character that no single byte stands for is held as NUL,
// which no NUL-terminated text contains (a find text holding one matches no
// name), and shown as U+FFFD. A multi-line edit shows every CR CR LF or CR
// LF as one line break and gives its lines back joined by CR LF.
void DDX_Text(CDataExchange* pDX, int nIDC, QString& value);
void DDX_Text(CDataExchange* pDX, int nIDC, std::string& value);
// A check box: 0 unchecked, 1 checked.
void DDX_Check(CDataExchange* pDX, int nIDC, int& value);
// The radio group that starts at control nIDC: the position of the checked
// radio button among the group's radio buttons (template order, from 0), or
// -1 when none is checked; on the way in, the button at that position is
// checked and the others cleared.
void DDX_Radio(CDataExchange* pDX, int nIDC, int& value);

class CDialog : public QDialog {
    Q_OBJECT
public:
    // Builds the window and its controls from template nIDTemplate. Without
    // a parent the dialog is owned by the application's main window, if
    // there is one when DoModal runs.
    explicit CDialog(int nIDTemplate, QWidget* pParent = nullptr);
    // From a template of the caller's, which must outlive the dialog.
    explicit CDialog(const res::DialogTemplate& dlgTemplate, QWidget* pParent = nullptr);
    ~CDialog() override;

    // IDOK or IDCANCEL (or what EndDialog was given).
    int DoModal();

    // Exchange in one direction; true when it went through.
    bool UpdateData(bool bSaveAndValidate = true);

    int GetTemplateID() const { return m_nIDTemplate; }
    const res::DialogTemplate& GetTemplate() const { return *m_pTemplate; }
    // The control with id nID, or nullptr. Controls are in template order.
    QWidget* GetDlgItem(int nID) const;
    QWidget* GetControl(int nIndex) const; // by template position
    int GetControlCount() const;

    // Control values as a user sees them, for any control kind.
    QString GetDlgItemText(int nID) const;
    void SetDlgItemText(int nID, const QString& strText);
    int IsDlgButtonChecked(int nID) const; // 0 or 1
    void CheckDlgButton(int nID, int nCheck);

    void EndDialog(int nResult);

    // QDialog's paths: Enter and button 1 come to accept(), Esc, the close
    // box and button 2 to reject().
    void accept() override;
    void reject() override;

    // Dialog units to pixels in this dialog's font.
    QRect MapDialogRect(const QRect& rcDialogUnits) const;

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    // After the controls got the members' values; the base does nothing and
    // answers true (the first tab stop keeps the focus).
    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

private:
    void BuildFromTemplate();
    void FitUnitsToTexts();
    void PlaceControls();

    int m_nIDTemplate;
    const res::DialogTemplate* m_pTemplate;
    std::vector<QWidget*> m_controls; // template order
    int m_nCharWidth = 0;             // average character width of the dialog font
    int m_nCharHeight = 0;            // its line height
    int m_nUnitX100 = 0;              // 100 x the pixels of four horizontal dialog units
};
