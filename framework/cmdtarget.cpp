/*
 * Looks handlers up by command id in two separate maps, one for commands and one for their states.
 * An id without an entry returns false, so the caller can go on to its next target.
 */
#include "framework/cmdtarget.h"

#include <utility>

bool CCmdTarget::RunCommandHandler(int nID) const {
    const auto it = m_commands.find(nID);
    if (it == m_commands.end()) {
        return false;
    }
    it->second();
    return true;
}

bool CCmdTarget::RunUpdateHandler(int nID, CCmdUI* pCmdUI) const {
    const auto it = m_updates.find(nID);
    if (it == m_updates.end()) {
        return false;
    }
    it->second(pCmdUI);
    return true;
}

void CCmdTarget::AddCommandHandler(int nID, CommandHandler handler) {
    m_commands[nID] = std::move(handler);
}

void CCmdTarget::AddUpdateHandler(int nID, UpdateHandler handler) {
    m_updates[nID] = std::move(handler);
}
