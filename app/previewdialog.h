// The preview notice (dialog 137), shown at start-up unless suppressed.
#pragma once

#include "framework/dialog.h"

class CPreviewDialog : public CDialog {
    Q_OBJECT
public:
    explicit CPreviewDialog(QWidget* pParent = nullptr);
    ~CPreviewDialog() override;

    int m_bDontShowAgain = 0; // check box 1016 "Don't show me this again"

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};
