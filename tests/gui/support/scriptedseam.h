// A modal seam for tests: records every modal run (what it showed) and
// answers from a script queued in advance.
//
// Without a queued answer a dialog is cancelled, a message box confirmed, a
// pop-up menu closed with Escape and the open-file dialog cancelled: a test
// then sees in the record what came up unexpectedly.
#pragma once

#include "framework/modal.h"
#include "framework/resources.h"

#include <QPoint>
#include <QString>
#include <deque>
#include <functional>
#include <vector>

class CDialog;

struct ShownControl {
    int nID = -1;
    res::ControlKind kind = res::ControlKind::Static;
    QString strText; // as shown (a multi-line edit with "\n" line breaks)
    int nCheck = 0;  // check boxes and radio buttons
    bool bEnabled = true;
    bool bReadOnly = false; // edits
};

struct ShownDialog {
    int nTemplateID = 0;
    QString strCaption;
    std::vector<ShownControl> aControls; // template order, as the dialog opened
    int nResult = 0;
    // The first control with the id, or nullptr.
    const ShownControl* Find(int nID) const;
};

struct ShownMessageBox {
    QString strCaption;
    QString strText;
    unsigned nType = 0;
};

struct ShownMenuItem {
    QString strText; // "" for a separator
    int nID = 0;     // 0 for separators and submenu titles
    bool bEnabled = false;
    bool bChecked = false;
    bool bSeparator = false;
    bool bSubmenu = false;
    bool operator==(const ShownMenuItem&) const = default;
};

struct ShownPopup {
    QPoint ptScreen;
    std::vector<ShownMenuItem> aItems;
    int nChosen = 0;
};

// The items of a menu as they stand now.
std::vector<ShownMenuItem> ReadMenuItems(const QMenu& menu);

class CScriptedModalSeam : public CModalSeam {
public:
    // The next dialog must come from template nTemplateID: edit (if given)
    // changes its controls as a user would, then it ends with nResult (IDOK
    // runs the dialog's OK path, data exchange included).
    void AnswerDialog(int nTemplateID, int nResult, std::function<void(CDialog&)> edit = {});
    // The next pop-up menu chooses command nCmd (0: Escape). A disabled item
    // cannot be chosen: the menu then closes without a choice.
    void AnswerPopup(int nCmd);
    // The next open-file dialog gives this path ("" cancels).
    void AnswerOpenFile(const QString& strPath);

    std::vector<ShownDialog> m_dialogs;
    std::vector<ShownMessageBox> m_messageBoxes;
    std::vector<ShownPopup> m_popups;
    std::vector<QString> m_openFileFilters;
    // Every modal run in order: "dialog 137", "message", "popup", "open".
    std::vector<QString> m_log;

    int RunDialog(CDialog& dlg) override;
    int RunMessageBox(QWidget* pOwner, const QString& strCaption, const QString& strText,
                      unsigned nType) override;
    int RunPopupMenu(QWidget* pOwner, QMenu& menu, QPoint ptScreen) override;
    QString RunOpenFileDialog(QWidget* pOwner, const QString& strFilter) override;

private:
    struct DialogAnswer {
        int nTemplateID;
        int nResult;
        std::function<void(CDialog&)> edit;
    };
    std::deque<DialogAnswer> m_dialogAnswers;
    std::deque<int> m_popupAnswers;
    std::deque<QString> m_openAnswers;
};
