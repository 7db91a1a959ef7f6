// The frame window: the program's top-level window with its menu bar,
// accelerators, status bar and one view as the central widget.
//
// LoadFrame(nIDResource, ...) builds menu nIDResource from res/, installs
// accelerator table nIDResource as frame-wide shortcuts, takes icon
// nIDResource and the window title from field 0 of string nIDResource, makes
// the view's widget the central widget, then runs PreCreateWindow and
// OnCreate (-1 fails the creation).
//
// Commands from the menu bar, the accelerators and pop-up menus all go
// through ExecuteCommand: the state is asked through the route first and a
// disabled command does not run. Each menu refreshes its items' states
// through the same route when it opens; submenu titles stay enabled.
//
// The frame itself handles ID_VIEW_STATUS_BAR (show or hide the message bar;
// checked while it is shown). While a menu item is highlighted the message
// pane shows its prompt (empty for an id without one, and while the pointer
// is on a separator or on no item at all); when the menu closes, "Ready".
//
// After DragAcceptFiles the frame takes files dropped anywhere on it (local
// files only, none while a modal window is up): once the drop is over,
// OnDropFiles opens the first of them as File > Open of that path would.
#pragma once

#include "framework/cmdtarget.h"
#include "framework/view.h"

#include <QMainWindow>
#include <QPoint>
#include <QStringList>
#include <vector>

class CDocument;
class CStatusBar;
class QAction;
class QMenu;
class QShortcut;

class CFrameWnd : public QMainWindow, public CCmdTarget {
    Q_OBJECT
public:
    CFrameWnd();
    ~CFrameWnd() override;

    // Builds the window around pView (whose widget it takes over) for
    // pDocument. False when OnCreate fails.
    bool LoadFrame(int nIDResource, CDocument* pDocument, CView* pView);

    CView* GetActiveView() const { return m_pView; }
    CDocument* GetActiveDocument() const { return m_pDocument; }

    // Routing: active view, its document, this frame, the application.
    std::vector<CCmdTarget*> GetCommandRoute() const;
    // Fills in the state of cmdUI.m_nID through the route.
    void UpdateCmdUI(CCmdUI& cmdUI) const;
    bool IsCommandEnabled(int nID) const;
    // Runs command nID if its state allows it; true when a handler ran.
    bool ExecuteCommand(int nID);

    // "<document title> - <window title of the template>".
    void OnUpdateFrameTitle();

    // The message pane (pane 0 of the message bar): a text, a command's
    // prompt, or the idle text "Ready".
    void SetMessageText(const QString& strText);
    void SetMessageTextFromPrompt(int nID);
    void SetIdleMessage();
    CStatusBar* GetMessageBar() const { return m_pMessageBar; }
    void ShowControlBar(CStatusBar* pBar, bool bShow);
    // Writes the bars' state (the message bar: its id and whether it is
    // shown) to the settings under strProfileName.
    void SaveBarState(const QString& strProfileName) const;

    // Shows sub-menu nSubMenu of menu resource nMenuID at a screen point,
    // owned by this frame, through the modal seam; the chosen command, if
    // any, is then run as a menu command. The items show the same states as
    // on the main menu.
    void TrackPopupMenu(int nMenuID, int nSubMenu, QPoint ptScreen);

    // The top-level menus of the menu bar, in order.
    std::vector<QMenu*> GetMenus() const;

    // Takes dropped files from now on (or no longer).
    void DragAcceptFiles(bool bAccept = true);

protected:
    // The base answers true and changes nothing.
    virtual bool PreCreateWindow(CCreateParams& cs);
    // The base answers 0; a derived frame calls it first and creates its
    // bars. -1 fails the creation.
    virtual int OnCreate(CCreateParams& cs);
    // A request to close (close box, Exit): the base closes the window,
    // which ends the program.
    virtual void OnClose();
    // Files dropped on the window, in the drop's order (framework/filenames.h):
    // the base activates the window and opens the first through the
    // application, the way File > Open does.
    virtual void OnDropFiles(const QStringList& files);

    void closeEvent(QCloseEvent* pEvent) override;
    void dragEnterEvent(QDragEnterEvent* pEvent) override;
    void dropEvent(QDropEvent* pEvent) override;
    bool event(QEvent* pEvent) override;

private:
    friend class CStatusBar;
    void AttachMenu(QMenu* pMenu);
    void RefreshMenu(QMenu* pMenu);
    void RefreshRecentFileItems(QMenu* pMenu);
    void ConnectPrompts(QMenu* pMenu);
    void InstallAccelerators(int nIDResource);
    void OnBarCheck();
    void OnUpdateBarCheck(CCmdUI* pCmdUI);

    CDocument* m_pDocument = nullptr;
    CView* m_pView = nullptr;
    CStatusBar* m_pMessageBar = nullptr;
    QString m_strTemplateTitle;
    std::vector<QShortcut*> m_shortcuts;
    QAction* m_pRecentFilePlaceholder = nullptr; // "Recent File", shown while the list is empty
    std::vector<QAction*> m_recentFileActions;
    bool m_bCloseAllowed = false;
};
