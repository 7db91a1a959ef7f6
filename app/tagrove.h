// The application: start-up, the type catalogue it holds for the run, and
// the application-level commands About, New and Open.
#pragma once

#include "catalogue/typetable.h"
#include "framework/app.h"
#include "framework/dialog.h"

#include <memory>
#include <string>

class CSingleDocTemplate;

class CTagroveApp : public CApp {
public:
    CTagroveApp();
    ~CTagroveApp() override;

    bool InitInstance() override;

    // Command 57664: the about box.
    void ShowAboutBox();
    // Fills the type table from types.ini in the working directory.
    void LoadTypeTable();

    const TypeTable& GetTypeTable() const { return m_typeTable; }

protected:
    // The one document template: document, main frame and tree view.
    virtual std::unique_ptr<CSingleDocTemplate> CreateDocTemplate();

private:
    TypeTable m_typeTable; // m_nTypeCount and m_aTypes, empty until LoadTypeTable
};

// The running application as a CTagroveApp.
CTagroveApp* GetTagroveApp();

// The about box (dialog 100).
class CAboutDialog : public CDialog {
    Q_OBJECT
public:
    explicit CAboutDialog(QWidget* pParent = nullptr);
    ~CAboutDialog() override;

    std::string m_strAboutText; // edit box 1003

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};

// The about box's text: three paragraphs, every line break CR CR LF.
extern const char kAboutText[];

// What "tagrove --help" and "tagrove --version" print: usage, a one-line
// summary, a description and the options; the program's name and version.
// The man page, app/tagrove.1.scd, says the same in more words: keep the two
// together.
extern const char kUsageText[];
extern const char kVersionText[];
