// The modal seam: every modal run of the program (dialogs, message boxes,
// pop-up menus, the open-file dialog) goes through the one installed
// CModalSeam. The default runs the real widgets; a test installs a scripted
// seam that records what was shown and gives the answer.
#pragma once

#include <QPoint>
#include <QString>

class CDialog;
class QMenu;
class QWidget;

class CModalSeam {
public:
    virtual ~CModalSeam() = default;

    // The dialog is built and its controls hold the members' values. The
    // default runs QDialog::exec(). A script may change controls and then
    // call dlg.accept() (OK: exchange and IDOK) or dlg.reject(); it returns
    // dlg.result().
    virtual int RunDialog(CDialog& dlg);
    // Returns IDOK. nType: res MB_ flags (framework/msgbox.h).
    virtual int RunMessageBox(QWidget* pOwner, const QString& strCaption, const QString& strText,
                              unsigned nType);
    // The menu's items already show their states (an action's command id:
    // CommandIdOf in framework/menus.h). Returns the chosen command id, or 0
    // when the menu was closed without a choice.
    virtual int RunPopupMenu(QWidget* pOwner, QMenu& menu, QPoint ptScreen);
    // Returns the chosen file's path (framework/filenames.h), or an empty
    // string when cancelled.
    virtual QString RunOpenFileDialog(QWidget* pOwner, const QString& strFilter);
};

// The installed seam (the real one unless a test installed its own).
CModalSeam& ModalSeam();
// Installs pSeam (not owned; nullptr restores the real one) and returns the
// one it replaces (nullptr for the real one).
CModalSeam* SetModalSeam(CModalSeam* pSeam);
