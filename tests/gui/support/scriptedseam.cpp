#include "support/scriptedseam.h"

#include "framework/dialog.h"
#include "framework/menus.h"
#include "res/resource.h"

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

namespace {

ShownControl ReadControl(const CDialog& dlg, int nIndex) {
    const res::DialogControl& control = dlg.GetTemplate().aControls[nIndex];
    const QWidget* pWidget = dlg.GetControl(nIndex);
    ShownControl shown;
    shown.nID = control.nID;
    shown.kind = control.kind;
    shown.bEnabled = pWidget->isEnabled();
    if (const auto* pMultiLine = qobject_cast<const QPlainTextEdit*>(pWidget)) {
        shown.strText = pMultiLine->toPlainText();
        shown.bReadOnly = pMultiLine->isReadOnly();
    } else if (const auto* pEdit = qobject_cast<const QLineEdit*>(pWidget)) {
        shown.strText = pEdit->text();
        shown.bReadOnly = pEdit->isReadOnly();
    } else if (const auto* pButton = qobject_cast<const QAbstractButton*>(pWidget)) {
        shown.strText = pButton->text();
        shown.nCheck = pButton->isChecked() ? 1 : 0;
    } else if (const auto* pLabel = qobject_cast<const QLabel*>(pWidget)) {
        shown.strText = pLabel->text();
    } else if (const auto* pGroupBox = qobject_cast<const QGroupBox*>(pWidget)) {
        shown.strText = pGroupBox->title();
    }
    return shown;
}

} // namespace

const ShownControl* ShownDialog::Find(int nID) const {
    for (const ShownControl& control : aControls) {
        if (control.nID == nID) {
            return &control;
        }
    }
    return nullptr;
}

std::vector<ShownMenuItem> ReadMenuItems(const QMenu& menu) {
    std::vector<ShownMenuItem> items;
    for (const QAction* pAction : menu.actions()) {
        if (!pAction->isVisible()) {
            continue;
        }
        ShownMenuItem item;
        if (pAction->isSeparator()) {
            item.bSeparator = true;
            items.push_back(item);
            continue;
        }
        item.strText = pAction->text();
        item.bSubmenu = pAction->menu() != nullptr;
        item.nID = item.bSubmenu ? 0 : CommandIdOf(pAction);
        item.bEnabled = pAction->isEnabled();
        item.bChecked = pAction->isCheckable() && pAction->isChecked();
        items.push_back(item);
    }
    return items;
}

void CScriptedModalSeam::AnswerDialog(int nTemplateID, int nResult,
                                      std::function<void(CDialog&)> edit) {
    m_dialogAnswers.push_back({nTemplateID, nResult, std::move(edit)});
}

void CScriptedModalSeam::AnswerPopup(int nCmd) {
    m_popupAnswers.push_back(nCmd);
}

void CScriptedModalSeam::AnswerOpenFile(const QString& strPath) {
    m_openAnswers.push_back(strPath);
}

int CScriptedModalSeam::RunDialog(CDialog& dlg) {
    const int nID = dlg.GetTemplateID();
    m_log.push_back(QStringLiteral("dialog %1").arg(nID));
    ShownDialog shown;
    shown.nTemplateID = nID;
    shown.strCaption = dlg.windowTitle();
    for (int i = 0; i < dlg.GetControlCount(); ++i) {
        shown.aControls.push_back(ReadControl(dlg, i));
    }

    if (m_dialogAnswers.empty()) {
        dlg.reject();
    } else {
        DialogAnswer answer = std::move(m_dialogAnswers.front());
        m_dialogAnswers.pop_front();
        if (answer.nTemplateID != nID) {
            ADD_FAILURE() << "expected dialog " << answer.nTemplateID << ", dialog " << nID
                          << " came up";
            dlg.reject();
        } else {
            if (answer.edit) {
                answer.edit(dlg);
            }
            if (answer.nResult == IDOK) {
                dlg.accept();
            } else if (answer.nResult == IDCANCEL) {
                dlg.reject();
            } else {
                dlg.EndDialog(answer.nResult);
            }
        }
    }
    shown.nResult = dlg.result();
    m_dialogs.push_back(std::move(shown));
    return dlg.result();
}

int CScriptedModalSeam::RunMessageBox(QWidget* /*pOwner*/, const QString& strCaption,
                                      const QString& strText, unsigned nType) {
    m_log.push_back(QStringLiteral("message"));
    m_messageBoxes.push_back({strCaption, strText, nType});
    return IDOK;
}

int CScriptedModalSeam::RunPopupMenu(QWidget* /*pOwner*/, QMenu& menu, QPoint ptScreen) {
    m_log.push_back(QStringLiteral("popup"));
    ShownPopup shown;
    shown.ptScreen = ptScreen;
    shown.aItems = ReadMenuItems(menu);
    if (!m_popupAnswers.empty()) {
        const int nCmd = m_popupAnswers.front();
        m_popupAnswers.pop_front();
        for (const ShownMenuItem& item : shown.aItems) {
            if (item.nID == nCmd && item.bEnabled) {
                shown.nChosen = nCmd;
                break;
            }
        }
    }
    m_popups.push_back(shown);
    return shown.nChosen;
}

QString CScriptedModalSeam::RunOpenFileDialog(QWidget* /*pOwner*/, const QString& strFilter) {
    m_log.push_back(QStringLiteral("open"));
    m_openFileFilters.push_back(strFilter);
    if (m_openAnswers.empty()) {
        return QString();
    }
    QString strPath = m_openAnswers.front();
    m_openAnswers.pop_front();
    return strPath;
}
