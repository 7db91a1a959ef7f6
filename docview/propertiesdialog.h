// "File Properties": one resource's name, code, type, size and data position,
// read-only (dialog 132).
#pragma once

#include "framework/dialog.h"

#include <string>

class CPropertiesDialog : public CDialog {
    Q_OBJECT
public:
    explicit CPropertiesDialog(QWidget* pParent = nullptr);
    ~CPropertiesDialog() override;

    // Single-byte texts, shown as they are.
    std::string m_strCode;
    std::string m_strSize;
    std::string m_strName;
    std::string m_strType;
    std::string m_strDataPos;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};
