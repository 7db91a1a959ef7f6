/*
 * Turns a dialog template into live Qt widgets and moves values between them and a dialog's
 * members. The constructor does all the building: it creates one widget per template entry, widens
 * the horizontal unit until one-line texts fit, then sets the geometry. From then on m_controls
 * and the template's aControls run in parallel, and lookups by id or position rely on equal
 * indexes. DoModal fills the controls through DoDataExchange, lets OnInitDialog adjust them and
 * hands over to the modal seam. Button clicks return through accept() and reject() to OnOK and
 * OnCancel, which end the dialog through EndDialog.
 */
#include "framework/dialog.h"

#include "base/diag.h"
#include "framework/app.h"
#include "framework/framewnd.h"
#include "framework/modal.h"
#include "framework/resources.h"
#include "framework/stdids.h"
#include "rules/pathtext.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

namespace {

using res::ControlKind;

// The fallback is a static object because CDialog keeps a pointer to what it gets here. An unknown
// id thus gives a dialog without controls instead of a null template.
const res::DialogTemplate& TemplateOrEmpty(int nID) {
    static const res::DialogTemplate kEmpty;
    const res::DialogTemplate* pTemplate = res::FindDialog(nID);
    TG_ASSERT(pTemplate);
    return pTemplate ? *pTemplate : kEmpty;
}

// A multi-line edit box shows each CR CR LF (a soft break) and CR LF as one
// line break; the text it gives back has CR LF line ends.
QString ToDisplayText(QString strText) {
    // The longer sequence has to go first. Were CR LF replaced first, "a\r\r\nb" would keep a
    // stray CR before its line break.
    strText.replace(QStringLiteral("\r\r\n"), QStringLiteral("\n"));
    strText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return strText;
}

// Soft breaks do not survive the round trip: "a\r\r\nb" is shown as two lines and comes back as
// "a\r\nb".
QString FromDisplayText(QString strText) {
    strText.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return strText;
}

// Exclusivity is lifted only while a button is being cleared and is restored at once, so the user
// still gets one choice per group. Checking needs no such detour, since the group clears the other
// button itself.
void SetButtonChecked(QAbstractButton* pButton, bool bChecked) {
    // An exclusive group will not let its last checked button go.
    QButtonGroup* pGroup = pButton->group();
    const bool bExclusive = pGroup && pGroup->exclusive();
    if (bExclusive && !bChecked) {
        pGroup->setExclusive(false);
    }
    pButton->setChecked(bChecked);
    if (bExclusive && !bChecked) {
        pGroup->setExclusive(true);
    }
}

// Picks the text by the widget's class; QAbstractButton covers push buttons, check boxes and radio
// buttons alike. Any other class, and a null pointer, gives an empty string. Only the multi-line
// edit has its line ends converted, so this and SetControlText must treat the same classes alike.
QString ControlText(const QWidget* pControl) {
    if (const auto* pEdit = qobject_cast<const QLineEdit*>(pControl)) {
        return pEdit->text();
    }
    if (const auto* pMultiLine = qobject_cast<const QPlainTextEdit*>(pControl)) {
        return FromDisplayText(pMultiLine->toPlainText());
    }
    if (const auto* pLabel = qobject_cast<const QLabel*>(pControl)) {
        return pLabel->text();
    }
    if (const auto* pButton = qobject_cast<const QAbstractButton*>(pControl)) {
        return pButton->text();
    }
    if (const auto* pGroupBox = qobject_cast<const QGroupBox*>(pControl)) {
        return pGroupBox->title();
    }
    return QString();
}

void SetControlText(QWidget* pControl, const QString& strText) {
    if (auto* pEdit = qobject_cast<QLineEdit*>(pControl)) {
        pEdit->setText(strText);
    } else if (auto* pMultiLine = qobject_cast<QPlainTextEdit*>(pControl)) {
        pMultiLine->setPlainText(ToDisplayText(strText));
    } else if (auto* pLabel = qobject_cast<QLabel*>(pControl)) {
        pLabel->setText(strText);
    } else if (auto* pButton = qobject_cast<QAbstractButton*>(pControl)) {
        pButton->setText(strText);
    } else if (auto* pGroupBox = qobject_cast<QGroupBox*>(pControl)) {
        pGroupBox->setTitle(strText);
    }
}

// Single-byte text is Latin-1: byte b is the character U+00b. A character
// that no single byte stands for ("\u20AC") is held as a NUL, the one byte
// that no NUL-terminated text holds, so that it can never match in one, and
// then its UTF-8 bytes, so that it comes back into a control as it was typed.
// A NUL that no such character follows comes back as U+FFFD.
QString FromSingleByte(const std::string& strText) {
    QString strShown;
    strShown.reserve(static_cast<qsizetype>(strText.size()));
    for (std::size_t i = 0; i < strText.size(); ++i) {
        const char c = strText[i];
        if (c != '\0') {
            // Without the cast through unsigned char, a byte such as 0xE9 would be negative where
            // char is signed and would not become U+00E9.
            strShown += QChar(static_cast<unsigned char>(c));
            continue;
        }
        const std::string_view rest = std::string_view(strText).substr(i + 1);
        const PathChar typed = rest.empty() ? PathChar{} : DecodePathChar(rest);
        // ToSingleByte writes the NUL form only for characters above 0xFF, so anything smaller
        // after a NUL is not part of such a pair. Only the NUL is replaced then; the bytes after
        // it are read as ordinary Latin-1 in the next rounds.
        if (typed.bStray || typed.cp <= 0xFF) {
            strShown += QChar(QChar::ReplacementCharacter);
            continue;
        }
        strShown += QString::fromUcs4(&typed.cp, 1);
        i += typed.nLength;
    }
    return strShown;
}

// The inverse of FromSingleByte. It walks code points, not UTF-16 units, so a character held as a
// surrogate pair is written once: U+1F600 becomes a NUL and four UTF-8 bytes. The result can
// therefore be longer than the text shown, and its size() is not a character count.
std::string ToSingleByte(const QString& strShown) {
    std::string strText;
    strText.reserve(static_cast<std::size_t>(strShown.size()));
    for (const char32_t c : strShown.toUcs4()) {
        if (c > 0 && c <= 0xFF) {
            strText += static_cast<char>(c);
            continue;
        }
        // A typed U+0000 leaves just this NUL, with no bytes after it.
        strText += '\0';
        if (c > 0xFF) {
            strText += QString::fromUcs4(&c, 1).toStdString();
        }
    }
    return strText;
}

// Can return nullptr after the assertion, so each caller tests the result before using it.
QWidget* PrepareCtrl(CDataExchange* pDX, int nIDC) {
    QWidget* pControl = pDX->m_pDlgWnd->GetDlgItem(nIDC);
    TG_ASSERT(pControl);
    return pControl;
}

} // namespace

void DDX_Text(CDataExchange* pDX, int nIDC, QString& value) {
    QWidget* pControl = PrepareCtrl(pDX, nIDC);
    if (!pControl) {
        return;
    }
    if (pDX->m_bSaveAndValidate) {
        value = ControlText(pControl);
    } else {
        SetControlText(pControl, value);
    }
}

// Goes through the QString overload with a converted copy. When members go to controls only that
// copy is read, so value stays untouched; it is written back only when saving.
void DDX_Text(CDataExchange* pDX, int nIDC, std::string& value) {
    QString strText = FromSingleByte(value);
    DDX_Text(pDX, nIDC, strText);
    if (pDX->m_bSaveAndValidate) {
        value = ToSingleByte(strText);
    }
}

// If the id is missing or belongs to a control that is not a button, neither side changes and
// value keeps what it had.
void DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
    auto* pButton = qobject_cast<QAbstractButton*>(PrepareCtrl(pDX, nIDC));
    if (!pButton) {
        return;
    }
    if (pDX->m_bSaveAndValidate) {
        value = pButton->isChecked() ? 1 : 0;
    } else {
        SetButtonChecked(pButton, value != 0);
    }
}

// Works on template positions, because the buttons after the first are found by their place behind
// nIDC and not by their own ids. The group borders used here must match those BuildFromTemplate
// uses for its button groups, otherwise one position could stand for buttons that do not exclude
// each other.
void DDX_Radio(CDataExchange* pDX, int nIDC, int& value) {
    CDialog* pDlg = pDX->m_pDlgWnd;
    const auto& aControls = pDlg->GetTemplate().aControls;
    int nFirst = -1;
    for (int i = 0; i < static_cast<int>(aControls.size()); ++i) {
        if (aControls[i].nID == nIDC) {
            nFirst = i;
            break;
        }
    }
    TG_ASSERT(nFirst >= 0);
    if (nFirst < 0) {
        return;
    }
    TG_ASSERT(aControls[nFirst].nStyle & res::WS_GROUP);
    // The group: from the first control up to the next control that starts
    // a group; only its radio buttons count.
    std::vector<QAbstractButton*> aRadios;
    // With radio A (WS_GROUP), radio B, an edit box, radio C and a push button (WS_GROUP), the
    // loop collects A, B and C and stops at the push button. The edit box takes no position, so C
    // is 2.
    for (int i = nFirst; i < static_cast<int>(aControls.size()); ++i) {
        if (i > nFirst && (aControls[i].nStyle & res::WS_GROUP)) {
            break;
        }
        if (aControls[i].kind == ControlKind::RadioButton) {
            aRadios.push_back(qobject_cast<QAbstractButton*>(pDlg->GetControl(i)));
        }
    }
    if (pDX->m_bSaveAndValidate) {
        value = -1;
        for (int nPos = 0; nPos < static_cast<int>(aRadios.size()); ++nPos) {
            if (aRadios[nPos]->isChecked()) {
                value = nPos;
                break;
            }
        }
        return;
    }
    // The others are cleared explicitly because value may name no button: with -1, or a position
    // past the end, the whole group ends up unchecked.
    for (int nPos = 0; nPos < static_cast<int>(aRadios.size()); ++nPos) {
        if (nPos != value) {
            SetButtonChecked(aRadios[nPos], false);
        }
    }
    if (value >= 0 && value < static_cast<int>(aRadios.size())) {
        SetButtonChecked(aRadios[value], true);
    }
}

// Building in the constructor means a derived class's overrides are not yet in force, so no data
// is exchanged here; that waits for DoModal.
CDialog::CDialog(int nIDTemplate, QWidget* pParent)
    : QDialog(pParent), m_nIDTemplate(nIDTemplate), m_pTemplate(&TemplateOrEmpty(nIDTemplate)) {
    BuildFromTemplate();
}

CDialog::CDialog(const res::DialogTemplate& dlgTemplate, QWidget* pParent)
    : QDialog(pParent), m_nIDTemplate(dlgTemplate.nID), m_pTemplate(&dlgTemplate) {
    BuildFromTemplate();
}

CDialog::~CDialog() = default;

// Converts the edges and derives the size from them, so controls that touch in dialog units also
// touch in pixels. With m_nUnitX100 at 600, x 7 and width 50 give a left edge of 4200 / 400 = 10,
// a right edge of 34200 / 400 = 85 and a width of 75.
QRect CDialog::MapDialogRect(const QRect& rcDialogUnits) const {
    const int nLeft = rcDialogUnits.x() * m_nUnitX100 / 400;
    const int nTop = rcDialogUnits.y() * m_nCharHeight / 8;
    const int nRight = (rcDialogUnits.x() + rcDialogUnits.width()) * m_nUnitX100 / 400;
    const int nBottom = (rcDialogUnits.y() + rcDialogUnits.height()) * m_nCharHeight / 8;
    return QRect(nLeft, nTop, nRight - nLeft, nBottom - nTop);
}

// Creates the widgets in template order, since both tab order and label buddies follow from that
// order. Positions come last, when the final horizontal unit is known.
void CDialog::BuildFromTemplate() {
    const res::DialogTemplate& dlgTemplate = *m_pTemplate;
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromLatin1(dlgTemplate.szCaption));
    QFont font(QString::fromLatin1(dlgTemplate.szFaceName), dlgTemplate.nPointSize);
    font.setStyleHint(QFont::SansSerif);
    // Set before any control exists, so that the children inherit it and the metrics below
    // describe the font they are drawn in.
    setFont(font);

    // The base units of the dialog font: the average width of the letters
    // (rounded) and the line height.
    const QFontMetrics metrics(this->font());
    const int nAlphabetWidth = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Dividing the 52 letters' width by 26 gives twice the average; adding 1 before halving rounds
    // it. A width of 338 gives 13, then 14 / 2 = 7 for an average of 6.5.
    m_nCharWidth = (nAlphabetWidth / 26 + 1) / 2;
    m_nCharHeight = metrics.height();
    // Kept in hundredths so that FitUnitsToTexts can widen the layout by less than a whole pixel
    // per character.
    m_nUnitX100 = 100 * m_nCharWidth;

    QButtonGroup* pRadioGroup = nullptr;
    QLabel* pPendingLabel = nullptr;
    QWidget* pPreviousTabStop = nullptr;
    for (const res::DialogControl& control : dlgTemplate.aControls) {
        const QString strText = QString::fromLatin1(control.szText);
        const bool bTabStop = (control.nStyle & res::WS_TABSTOP) != 0;
        // Any control with WS_GROUP ends the running radio group, not just a radio button. The
        // next radio button then opens a new QButtonGroup.
        if (control.nStyle & res::WS_GROUP) {
            pRadioGroup = nullptr;
        }
        QWidget* pWidget = nullptr;
        switch (control.kind) {
        case ControlKind::DefPushButton:
        case ControlKind::PushButton: {
            auto* pButton = new QPushButton(strText, this);
            pButton->setDefault(control.kind == ControlKind::DefPushButton);
            const int nID = control.nID;
            // Calls the virtual accept() and reject(), so a click takes the same path as Enter or
            // Esc. A button with another id does nothing here; a derived dialog has to connect it
            // itself.
            connect(pButton, &QPushButton::clicked, this, [this, nID] {
                if (nID == IDOK) {
                    accept();
                } else if (nID == IDCANCEL) {
                    reject();
                }
            });
            pWidget = pButton;
            break;
        }
        case ControlKind::Static: {
            auto* pLabel = new QLabel(strText, this);
            pLabel->setWordWrap(true);
            pLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            pWidget = pLabel;
            break;
        }
        case ControlKind::Icon: {
            auto* pLabel = new QLabel(this);
            pLabel->setPixmap(res::LoadIcon(control.nImage).pixmap(32, 32));
            pWidget = pLabel;
            break;
        }
        case ControlKind::Edit:
            if (control.nStyle & res::ES_MULTILINE) {
                auto* pEdit = new QPlainTextEdit(this);
                pEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
                pEdit->setReadOnly((control.nStyle & res::ES_READONLY) != 0);
                // Otherwise Tab would type a tab character and the keyboard could not leave the
                // box.
                pEdit->setTabChangesFocus(true);
                pEdit->setVerticalScrollBarPolicy((control.nStyle & res::WS_VSCROLL)
                                                      ? Qt::ScrollBarAlwaysOn
                                                      : Qt::ScrollBarAlwaysOff);
                pEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                if (!(control.nStyle & res::WS_BORDER)) {
                    pEdit->setFrameShape(QFrame::NoFrame);
                }
                pWidget = pEdit;
            } else {
                auto* pEdit = new QLineEdit(this);
                pEdit->setReadOnly((control.nStyle & res::ES_READONLY) != 0);
                pEdit->setFrame((control.nStyle & res::WS_BORDER) != 0);
                pWidget = pEdit;
            }
            break;
        case ControlKind::CheckBox:
            pWidget = new QCheckBox(strText, this);
            break;
        case ControlKind::RadioButton: {
            // Exclusive by its group, and auto-exclusive as radio buttons are:
            // screen readers are told "check box" for one that is not.
            auto* pRadio = new QRadioButton(strText, this);
            if (!pRadioGroup) {
                pRadioGroup = new QButtonGroup(this);
            }
            pRadioGroup->addButton(pRadio);
            pWidget = pRadio;
            break;
        }
        case ControlKind::GroupBox:
            pWidget = new QGroupBox(strText, this);
            break;
        }

        if (control.nID != IDC_STATIC) {
            pWidget->setObjectName(QString::number(control.nID));
        }
        pWidget->setEnabled((control.nStyle & res::WS_DISABLED) == 0);

        const bool bStaticKind = control.kind == ControlKind::Static ||
                                 control.kind == ControlKind::Icon ||
                                 control.kind == ControlKind::GroupBox;
        if (bStaticKind) {
            pWidget->setFocusPolicy(Qt::NoFocus);
        } else {
            pWidget->setFocusPolicy(bTabStop ? Qt::StrongFocus : Qt::ClickFocus);
        }
        if (bTabStop && !bStaticKind) {
            // Links each tab stop to the one before it, so controls without WS_TABSTOP in between
            // do not break the chain.
            if (pPreviousTabStop) {
                setTabOrder(pPreviousTabStop, pWidget);
            }
            pPreviousTabStop = pWidget;
        }

        // A static text names the control after it, for its access key and
        // for screen readers.
        if (pPendingLabel) {
            // Runs before the current control can become the pending label itself, or a static
            // text would become its own buddy. Of two static texts in a row, the first gets the
            // second as its buddy.
            pPendingLabel->setBuddy(pWidget);
            pPendingLabel = nullptr;
        }
        if (control.kind == ControlKind::Static) {
            pPendingLabel = static_cast<QLabel*>(pWidget);
        }
        // Exactly one entry per template control, whatever its kind: every index shared with
        // aControls depends on it.
        m_controls.push_back(pWidget);
    }
    // The order matters: fitting needs the finished widgets for their size hints, and placing
    // needs the unit that fitting settles.
    FitUnitsToTexts();
    PlaceControls();
}

void CDialog::FitUnitsToTexts() {
    // The layouts were made for a font that a system may not have; a stand-in
    // that runs wider would cut texts off. The horizontal unit then grows
    // until every one-line text fits its control: the layout keeps its
    // proportions and the dialog grows with it.
    const QFontMetrics metrics(font());
    for (int i = 0; i < GetControlCount(); ++i) {
        const res::DialogControl& control = m_pTemplate->aControls[i];
        if (control.cx <= 0) {
            continue;
        }
        int nNeeded = 0;
        switch (control.kind) {
        case ControlKind::Static:
            // A static text counts as one-line when its box is lower than two lines of text.
            // Taller boxes wrap their words and ask for no extra width.
            if (control.cy * m_nCharHeight / 8 < 2 * metrics.height()) {
                nNeeded = metrics.horizontalAdvance(QString::fromLatin1(control.szText)) + 1;
            }
            break;
        case ControlKind::CheckBox:
        case ControlKind::RadioButton:
            // The size hint is used rather than the bare text width because it includes the
            // indicator and its spacing.
            nNeeded = m_controls[i]->sizeHint().width();
            break;
        default:
            break;
        }
        // The smallest unit that gives the control nNeeded pixels, rounded up. A text of 101
        // pixels in 50 units gives (40400 + 49) / 50 = 808, and 50 * 808 / 400 is 101 again. Where
        // nothing is needed the result is 0 and std::max keeps the present unit, which therefore
        // never shrinks.
        const int nUnitX100 = (nNeeded * 400 + control.cx - 1) / control.cx;
        m_nUnitX100 = std::max(m_nUnitX100, nUnitX100);
    }
}

void CDialog::PlaceControls() {
    // No Qt layout manages the controls, so the window is held at the size their fixed positions
    // were computed for.
    setFixedSize(MapDialogRect(QRect(0, 0, m_pTemplate->cx, m_pTemplate->cy)).size());
    for (int i = 0; i < GetControlCount(); ++i) {
        const res::DialogControl& control = m_pTemplate->aControls[i];
        QRect rcControl = MapDialogRect(QRect(control.x, control.y, control.cx, control.cy));
        if (control.kind == ControlKind::Icon) {
            rcControl.setSize(QSize(32, 32)); // an icon control takes the icon's size
        }
        m_controls[i]->setGeometry(rcControl);
    }
}

int CDialog::DoModal() {
    if (!parentWidget()) {
        CApp* pApp = GetApp();
        if (pApp && pApp->GetMainWnd()) {
            // Setting a new parent resets the window flags; handing the present ones over keeps
            // the dialog a window of its own instead of a child inside the main window.
            setParent(pApp->GetMainWnd(), windowFlags());
        }
    }
    // Comes before OnInitDialog, so an override finds the controls filled and its own changes to
    // them are not overwritten.
    UpdateData(false);
    // An override that sets the focus itself returns false; otherwise the first usable tab stop
    // takes it here. The focus policy test passes over static kinds that carry WS_TABSTOP.
    if (OnInitDialog()) {
        for (int i = 0; i < GetControlCount(); ++i) {
            QWidget* pControl = m_controls[i];
            if ((m_pTemplate->aControls[i].nStyle & res::WS_TABSTOP) && pControl->isEnabled() &&
                pControl->focusPolicy() != Qt::NoFocus) {
                pControl->setFocus();
                break;
            }
        }
    }
    return ModalSeam().RunDialog(*this);
}

// The same DoDataExchange serves both directions; the flag in the exchange object tells the DDX
// functions which way to copy. An override should therefore list its DDX calls without assuming a
// direction.
bool CDialog::UpdateData(bool bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return true;
}

// With an id used more than once, the first control in template order is found; the others can be
// reached only through GetControl.
QWidget* CDialog::GetDlgItem(int nID) const {
    for (int i = 0; i < GetControlCount(); ++i) {
        if (m_pTemplate->aControls[i].nID == nID) {
            return m_controls[i];
        }
    }
    return nullptr;
}

QWidget* CDialog::GetControl(int nIndex) const {
    return nIndex >= 0 && nIndex < GetControlCount() ? m_controls[nIndex] : nullptr;
}

int CDialog::GetControlCount() const {
    return static_cast<int>(m_controls.size());
}

QString CDialog::GetDlgItemText(int nID) const {
    const QWidget* pControl = GetDlgItem(nID);
    return pControl ? ControlText(pControl) : QString();
}

void CDialog::SetDlgItemText(int nID, const QString& strText) {
    if (QWidget* pControl = GetDlgItem(nID)) {
        SetControlText(pControl, strText);
    }
}

// A missing control and one that is not a button both answer 0, because the cast yields nullptr.
int CDialog::IsDlgButtonChecked(int nID) const {
    const auto* pButton = qobject_cast<const QAbstractButton*>(GetDlgItem(nID));
    return pButton && pButton->isChecked() ? 1 : 0;
}

void CDialog::CheckDlgButton(int nID, int nCheck) {
    if (auto* pButton = qobject_cast<QAbstractButton*>(GetDlgItem(nID))) {
        SetButtonChecked(pButton, nCheck != 0);
    }
}

// Uses done(), which does not pass through accept() or reject(), so OnOK and OnCancel can call
// this without being entered again.
void CDialog::EndDialog(int nResult) {
    done(nResult);
}

// Does not call QDialog::accept(): closing is left to OnOK. An override of OnOK that returns
// without EndDialog or the base version keeps the dialog open.
void CDialog::accept() {
    OnOK();
}

// Esc and the close box arrive here too, so an OnCancel override that does not end the dialog
// keeps it open for them as well.
void CDialog::reject() {
    OnCancel();
}

void CDialog::DoDataExchange(CDataExchange* /*pDX*/) {}

bool CDialog::OnInitDialog() {
    return true;
}

// The members are filled before the dialog ends, so the caller can read them as soon as DoModal
// returns IDOK.
void CDialog::OnOK() {
    if (!UpdateData(true)) {
        return;
    }
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}
