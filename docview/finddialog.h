// "Find": the text to look for in resource names, the direction and the case
// option (dialog 136).
#pragma once

#include "framework/dialog.h"

#include <string>

class CFindDialog : public CDialog {
    Q_OBJECT
public:
    explicit CFindDialog(QWidget* pParent = nullptr);
    ~CFindDialog() override;

    int m_bMatchCase = 0;
    // Shown and exchanged, but the box is disabled: nothing is editable yet.
    int m_bEditableOnly = 0;
    std::string m_strFindText;
    // Position in the radio group: 0 "Down", 1 "Up"; -1 none checked.
    int m_nDirection = -1;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};
