// Commands: the targets that handle them and the state object their state
// handlers fill in.
//
// Every class that takes commands (application, frame, document, view) is a
// CCmdTarget and registers its handlers (On... and OnUpdate...) in its
// constructor:
//
//     AddCommandHandler(ID_EDIT_FIND, [this] { OnFind(); });
//     AddUpdateHandler(ID_EDIT_FIND, [this](CCmdUI* pCmdUI) { OnUpdateFind(pCmdUI); });
//
// The frame routes each command through view, document, frame and
// application (CFrameWnd::UpdateCmdUI, CFrameWnd::ExecuteCommand):
//   - state: the first target on the route with a state handler for the id
//     decides; when no target has one, the command is enabled exactly when
//     some target on the route has a command handler for it;
//   - execution: the state is asked first, right before the command runs,
//     and a disabled command does not run; then the first target with a
//     command handler takes it.
#pragma once

#include <functional>
#include <unordered_map>

// The state of one command, asked right before a menu shows it or before it
// runs. A state handler calls Enable and, for menu items that carry a check
// mark, SetCheck.
class CCmdUI {
public:
    explicit CCmdUI(int nID) : m_nID(nID) {}

    void Enable(bool bOn = true) { m_bEnabled = bOn; }
    // 0 unchecked, 1 checked.
    void SetCheck(int nCheck = 1) { m_nCheck = nCheck; }

    bool IsEnabled() const { return m_bEnabled; }
    int GetCheck() const { return m_nCheck; }

    const int m_nID;

private:
    friend class CFrameWnd;
    bool m_bEnabled = true;
    int m_nCheck = 0;
};

class CCmdTarget {
public:
    using CommandHandler = std::function<void()>;
    using UpdateHandler = std::function<void(CCmdUI*)>;

    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget() = default;

    bool HasCommandHandler(int nID) const { return m_commands.count(nID) != 0; }
    bool HasUpdateHandler(int nID) const { return m_updates.count(nID) != 0; }
    // Calls the handler; false when this target has none for the id.
    bool RunCommandHandler(int nID) const;
    bool RunUpdateHandler(int nID, CCmdUI* pCmdUI) const;

protected:
    // Registers the handler of a command id, or of its state; a later
    // registration for the same id replaces the earlier one.
    void AddCommandHandler(int nID, CommandHandler handler);
    void AddUpdateHandler(int nID, UpdateHandler handler);

private:
    std::unordered_map<int, CommandHandler> m_commands;
    std::unordered_map<int, UpdateHandler> m_updates;
};
