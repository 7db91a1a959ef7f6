/*
 * Builds the main window from the resources of one number and funnels menu items, shortcuts and
 * pop-up menus into ExecuteCommand. That method asks UpdateCmdUI for the command's state, then
 * offers the command along GetCommandRoute, from the view outwards to the application, until a
 * target handles it. Menus take their item states from the same UpdateCmdUI as they open, so what
 * a menu shows and what a key does follow one rule. LoadFrame comes first, as it sets the view and
 * document that the route starts from. Dropped files and close requests end in OnDropFiles and
 * OnClose, which a derived frame can replace.
 */
#include "framework/framewnd.h"

#include "framework/app.h"
#include "framework/document.h"
#include "framework/filenames.h"
#include "framework/menus.h"
#include "framework/modal.h"
#include "framework/recentfiles.h"
#include "framework/resources.h"
#include "framework/statusbar.h"
#include "framework/stdids.h"
#include "framework/strings.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QUrl>
#include <memory>

namespace {

// A size for the first show; the window manager places it.
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;

// The local files a drop carries, in its order; none while a modal window is
// up, whose loop must not see a document change under it.
QStringList DroppedFiles(const QMimeData* pData) {
    QStringList files;
    // Asked both when a drag enters and when it drops, so a modal window that opens between the
    // two still turns the drop away.
    if (pData == nullptr || QApplication::activeModalWidget() != nullptr) {
        return files;
    }
    for (const QUrl& url : pData->urls()) {
        // A URL that is not a local file gives an empty name and is skipped: a web link dropped
        // with two local files yields the two files.
        if (QString strPath = FileNameFromUrl(url); !strPath.isEmpty()) {
            files.append(strPath);
        }
    }
    return files;
}

} // namespace

CFrameWnd::CFrameWnd() {
    // The view and the document come before the frame in the route, so these two handlers serve
    // the status bar command unless one of those takes it first.
    AddCommandHandler(ID_VIEW_STATUS_BAR, [this] { OnBarCheck(); });
    AddUpdateHandler(ID_VIEW_STATUS_BAR, [this](CCmdUI* pCmdUI) { OnUpdateBarCheck(pCmdUI); });
}

CFrameWnd::~CFrameWnd() {
    // The view's widget is deleted with the window; it must not route to a
    // frame that is half gone.
    if (m_pView) {
        m_pView->m_pFrame = nullptr;
    }
}

// After a false return the frame still owns the view's widget, so the caller destroys the frame
// and must not delete the view itself. The document has to outlive that: CSingleDocTemplate
// declares its local document before the frame, so the frame goes first.
bool CFrameWnd::LoadFrame(int nIDResource, CDocument* pDocument, CView* pView) {
    // The window owns the view's widget from here on, whatever follows.
    m_pView = pView;
    m_pDocument = pDocument;
    if (m_pView) {
        m_pView->m_pFrame = this;
        setCentralWidget(m_pView->GetWidget());
        if (m_pDocument) {
            m_pDocument->AddView(m_pView);
        }
    }
    m_strTemplateTitle = LoadStringField(nIDResource, 0);

    CCreateParams cs;
    cs.cx = kDefaultWidth;
    cs.cy = kDefaultHeight;
    // The view sees the size as the frame left it and has the last word; it is not asked when the
    // frame refuses. If neither changes cs, the window gets 800 by 600.
    if (!PreCreateWindow(cs) || (m_pView && !m_pView->PreCreateWindow(cs))) {
        return false;
    }
    resize(cs.cx, cs.cy);
    setWindowIcon(res::LoadIcon(nIDResource));

    if (const auto* pItems = res::FindMenu(nIDResource)) {
        for (const res::MenuItem& item : *pItems) {
            QMenu* pMenu = BuildMenu(item.aSubItems, QString::fromLatin1(item.szText), menuBar());
            menuBar()->addMenu(pMenu);
            AttachMenu(pMenu);
            // Connected here rather than in AttachMenu, which also runs on submenus: a submenu
            // closing under an open parent must not bring back the idle text.
            connect(pMenu, &QMenu::aboutToHide, this, [this] { SetIdleMessage(); });
        }
    }
    InstallAccelerators(nIDResource);

    if (OnCreate(cs) == -1) {
        return false;
    }
    // This has to follow OnCreate, where a derived frame creates its bars: SetMessageText drops
    // its text while there is no message bar.
    SetIdleMessage();
    OnUpdateFrameTitle();
    if (m_pView) {
        m_pView->GetWidget()->setFocus();
    }
    return true;
}

void CFrameWnd::AttachMenu(QMenu* pMenu) {
    connect(pMenu, &QMenu::aboutToShow, this, [this, pMenu] { RefreshMenu(pMenu); });
    ConnectPrompts(pMenu);
    for (QAction* pAction : pMenu->actions()) {
        if (QMenu* pSubMenu = pAction->menu()) {
            // A submenu gets its own refresh and prompts by recursion; its title carries no
            // command, so nothing is connected to it.
            AttachMenu(pSubMenu);
            continue;
        }
        const int nID = CommandIdOf(pAction);
        if (nID == 0) {
            continue;
        }
        // The item is remembered because RefreshRecentFileItems hides it or shows it, and uses its
        // place in the menu to insert the files.
        if (nID == ID_FILE_MRU_FILE1) {
            m_pRecentFilePlaceholder = pAction;
        }
        connect(pAction, &QAction::triggered, this, [this, nID] { ExecuteCommand(nID); });
    }
}

void CFrameWnd::ConnectPrompts(QMenu* pMenu) {
    connect(pMenu, &QMenu::hovered, this,
            [this](QAction* pAction) { SetMessageTextFromPrompt(CommandIdOf(pAction)); });
    // On a separator or on no item the pane is empty, as for an item
    // without a prompt.
    if (auto* pOurMenu = qobject_cast<CMenu*>(pMenu)) {
        connect(pOurMenu, &CMenu::hoveredNothing, this, [this] { SetMessageText(QString()); });
    }
}

void CFrameWnd::InstallAccelerators(int nIDResource) {
    const auto* pTable = res::FindAccelerators(nIDResource);
    if (!pTable) {
        return;
    }
    // Frame-wide shortcuts rather than action shortcuts: Qt would switch an
    // action's key off with the action, so a key would follow whatever state
    // its menu last showed. Here the state is asked when the key comes.
    for (const res::Accelerator& accel : *pTable) {
        // The frame is the parent and deletes the shortcut; m_shortcuts holds plain pointers.
        auto* pShortcut = new QShortcut(QKeySequence(accel.key), this);
        pShortcut->setContext(Qt::WindowShortcut);
        const int nID = accel.nCmd;
        connect(pShortcut, &QShortcut::activated, this, [this, nID] { ExecuteCommand(nID); });
        m_shortcuts.push_back(pShortcut);
    }
}

std::vector<CCmdTarget*> CFrameWnd::GetCommandRoute() const {
    std::vector<CCmdTarget*> route;
    if (m_pView) {
        route.push_back(m_pView);
    }
    // The view's own document takes precedence; the one given to LoadFrame serves when there is no
    // view or the view has no document.
    CDocument* pDocument = m_pView && m_pView->GetDocument() ? m_pView->GetDocument() : m_pDocument;
    if (pDocument) {
        route.push_back(pDocument);
    }
    route.push_back(const_cast<CFrameWnd*>(this));
    if (CApp* pApp = GetApp()) {
        route.push_back(pApp);
    }
    return route;
}

void CFrameWnd::UpdateCmdUI(CCmdUI& cmdUI) const {
    const std::vector<CCmdTarget*> route = GetCommandRoute();
    for (CCmdTarget* pTarget : route) {
        if (pTarget->HasUpdateHandler(cmdUI.m_nID)) {
            // The handler starts from enabled and unchecked, so it need only change what differs.
            // The first target with a state handler decides alone, even if a later one has
            // another.
            cmdUI.m_bEnabled = true;
            cmdUI.m_nCheck = 0;
            pTarget->RunUpdateHandler(cmdUI.m_nID, &cmdUI);
            return;
        }
    }
    // No state handler: a command is live exactly when someone handles it.
    cmdUI.m_nCheck = 0;
    cmdUI.m_bEnabled = false;
    for (CCmdTarget* pTarget : route) {
        if (pTarget->HasCommandHandler(cmdUI.m_nID)) {
            cmdUI.m_bEnabled = true;
            return;
        }
    }
}

bool CFrameWnd::IsCommandEnabled(int nID) const {
    CCmdUI cmdUI(nID);
    UpdateCmdUI(cmdUI);
    return cmdUI.IsEnabled();
}

bool CFrameWnd::ExecuteCommand(int nID) {
    // The state is asked afresh here, since a key can come long after a menu last showed the
    // command. Id 0 means no command.
    if (nID == 0 || !IsCommandEnabled(nID)) {
        return false;
    }
    for (CCmdTarget* pTarget : GetCommandRoute()) {
        if (pTarget->RunCommandHandler(nID)) {
            return true;
        }
    }
    return false;
}

void CFrameWnd::RefreshMenu(QMenu* pMenu) {
    // The file items must be in place before the loop below, which then gives them their states
    // like other items.
    if (m_pRecentFilePlaceholder && pMenu->actions().contains(m_pRecentFilePlaceholder)) {
        RefreshRecentFileItems(pMenu);
    }
    for (QAction* pAction : pMenu->actions()) {
        if (pAction->isSeparator()) {
            continue;
        }
        if (pAction->menu()) {
            pAction->setEnabled(true); // a submenu's title stays enabled
            continue;
        }
        const int nID = CommandIdOf(pAction);
        if (nID == 0) {
            continue;
        }
        CCmdUI cmdUI(nID);
        UpdateCmdUI(cmdUI);
        pAction->setEnabled(cmdUI.IsEnabled());
        const bool bChecked = cmdUI.GetCheck() != 0;
        // An item is checkable just while it is checked. Qt flips a checkable action when it is
        // clicked, but the next opening sets the mark from the handler again.
        pAction->setCheckable(bChecked);
        pAction->setChecked(bChecked);
    }
}

void CFrameWnd::RefreshRecentFileItems(QMenu* pMenu) {
    // The items of the last opening go first, or the list would grow by a full set at each
    // opening.
    for (QAction* pAction : m_recentFileActions) {
        pMenu->removeAction(pAction);
        delete pAction;
    }
    m_recentFileActions.clear();

    const CApp* pApp = GetApp();
    const CRecentFileList* pList = pApp ? pApp->GetRecentFileList() : nullptr;
    const int nCount = pList ? pList->GetCount() : 0;
    // While the list is empty the grayed "Recent File" item stands in for it.
    m_pRecentFilePlaceholder->setVisible(nCount == 0);
    for (int i = 0; i < nCount; ++i) {
        auto* pAction = new QAction(pList->GetMenuText(i), pMenu);
        // Ids run on from ID_FILE_MRU_FILE1: with three files the items get that id plus 0, 1 and
        // 2. The first shares its id with the placeholder, which is hidden then.
        const int nID = ID_FILE_MRU_FILE1 + i;
        SetCommandId(pAction, nID);
        connect(pAction, &QAction::triggered, this, [this, nID] { ExecuteCommand(nID); });
        // Inserting each item just before the placeholder keeps the list's order, the first file
        // on top.
        pMenu->insertAction(m_pRecentFilePlaceholder, pAction);
        m_recentFileActions.push_back(pAction);
    }
}

void CFrameWnd::OnUpdateFrameTitle() {
    if (!m_pDocument) {
        setWindowTitle(m_strTemplateTitle);
        return;
    }
    setWindowTitle(m_pDocument->GetTitle() + QStringLiteral(" - ") + m_strTemplateTitle);
}

void CFrameWnd::SetMessageText(const QString& strText) {
    if (m_pMessageBar) {
        m_pMessageBar->SetPaneText(0, strText, false);
    }
}

void CFrameWnd::SetMessageTextFromPrompt(int nID) {
    // Separators and submenu titles carry no id, so they come here as 0 and clear the pane.
    SetMessageText(nID == 0 ? QString() : LoadPrompt(nID));
}

void CFrameWnd::SetIdleMessage() {
    SetMessageText(LoadString(IDS_IDLE_MESSAGE));
}

void CFrameWnd::ShowControlBar(CStatusBar* pBar, bool bShow) {
    if (pBar && pBar->GetWidget()) {
        pBar->GetWidget()->setVisible(bShow);
    }
}

void CFrameWnd::SaveBarState(const QString& strProfileName) const {
    CApp* pApp = GetApp();
    QSettings* pSettings = pApp ? pApp->GetSettings() : nullptr;
    if (!pSettings) {
        return;
    }
    // Without this, a save with no message bar would write Bars as 0 and leave old Bar0 keys
    // behind. The name must not be empty: QSettings would then remove the whole current group.
    pSettings->remove(strProfileName);
    pSettings->beginGroup(strProfileName);
    if (m_pMessageBar) {
        pSettings->setValue(QStringLiteral("Bar0/BarID"), m_pMessageBar->GetDlgCtrlID());
        pSettings->setValue(QStringLiteral("Bar0/Visible"), m_pMessageBar->IsVisible());
    }
    pSettings->setValue(QStringLiteral("Bars"), m_pMessageBar ? 1 : 0);
    pSettings->endGroup();
    pSettings->sync();
}

void CFrameWnd::TrackPopupMenu(int nMenuID, int nSubMenu, QPoint ptScreen) {
    const auto* pItems = res::FindMenu(nMenuID);
    if (!pItems || nSubMenu < 0 || nSubMenu >= static_cast<int>(pItems->size())) {
        return;
    }
    const res::MenuItem& popup = (*pItems)[nSubMenu];
    std::unique_ptr<QMenu> pMenu(
        BuildMenu(popup.aSubItems, QString::fromLatin1(popup.szText), this));
    // AttachMenu is not used here: it would connect the items to ExecuteCommand, and the command
    // would run a second time through the id returned below.
    ConnectPrompts(pMenu.get());
    connect(pMenu.get(), &QMenu::aboutToShow, this,
            [this, pMenu = pMenu.get()] { RefreshMenu(pMenu); });
    connect(pMenu.get(), &QMenu::aboutToHide, this, [this] { SetIdleMessage(); });
    RefreshMenu(pMenu.get());
    const int nID = ModalSeam().RunPopupMenu(this, *pMenu, ptScreen);
    // The menu is also a child of the frame; it is deleted before the command runs, and from here
    // on just the id is needed.
    pMenu.reset();
    if (nID != 0) {
        ExecuteCommand(nID);
    }
}

std::vector<QMenu*> CFrameWnd::GetMenus() const {
    std::vector<QMenu*> menus;
    for (QAction* pAction : menuBar()->actions()) {
        if (QMenu* pMenu = pAction->menu()) {
            menus.push_back(pMenu);
        }
    }
    return menus;
}

void CFrameWnd::DragAcceptFiles(bool bAccept) {
    setAcceptDrops(bAccept);
}

void CFrameWnd::OnDropFiles(const QStringList& files) {
    activateWindow();
    if (CApp* pApp = GetApp(); pApp && !files.isEmpty()) {
        pApp->OpenDocumentFile(files.front());
    }
}

void CFrameWnd::dragEnterEvent(QDragEnterEvent* pEvent) {
    if (!DroppedFiles(pEvent->mimeData()).isEmpty()) {
        pEvent->acceptProposedAction();
    }
}

void CFrameWnd::dropEvent(QDropEvent* pEvent) {
    // The names are copied out now because the drop's data is not ours to read once the event is
    // over; the queued call carries the copy.
    const QStringList files = DroppedFiles(pEvent->mimeData());
    if (files.isEmpty()) {
        return;
    }
    pEvent->acceptProposedAction();
    // The open, with its wait cursor and any message box, comes after the
    // drop has been answered: the program the file came from waits for that
    // answer, and a modal loop inside the drop would keep it waiting.
    QMetaObject::invokeMethod(
        this, [this, files] { OnDropFiles(files); }, Qt::QueuedConnection);
}

bool CFrameWnd::PreCreateWindow(CCreateParams& /*cs*/) {
    return true;
}

int CFrameWnd::OnCreate(CCreateParams& /*cs*/) {
    return 0;
}

void CFrameWnd::OnClose() {
    m_bCloseAllowed = true;
}

void CFrameWnd::closeEvent(QCloseEvent* pEvent) {
    // Cleared before OnClose, so a derived OnClose that does not call the base keeps the window
    // open.
    m_bCloseAllowed = false;
    OnClose();
    pEvent->setAccepted(m_bCloseAllowed);
}

bool CFrameWnd::event(QEvent* pEvent) {
    // The message pane follows our own prompts; Qt's status tips would blank
    // it behind our back.
    if (pEvent->type() == QEvent::StatusTip) {
        return true;
    }
    return QMainWindow::event(pEvent);
}

void CFrameWnd::OnBarCheck() {
    // Without a message bar this asks to show a null bar, which ShowControlBar ignores.
    ShowControlBar(m_pMessageBar, !(m_pMessageBar && m_pMessageBar->IsVisible()));
}

void CFrameWnd::OnUpdateBarCheck(CCmdUI* pCmdUI) {
    pCmdUI->Enable(m_pMessageBar != nullptr);
    pCmdUI->SetCheck(m_pMessageBar && m_pMessageBar->IsVisible() ? 1 : 0);
}
