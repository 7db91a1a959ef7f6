// The program's message boxes: caption the application title, owner the
// main window, run through the modal seam.
#pragma once

#include <QString>

inline constexpr unsigned MB_OK = 0x0000;
inline constexpr unsigned MB_ICONINFORMATION = 0x0040;

// Shows strText with an OK button; the icon as nType says (none unless
// MB_ICONINFORMATION). nIDHelp is accepted and unused: there is no help.
// Returns IDOK.
int AppMessageBox(const QString& strText, unsigned nType = MB_OK, unsigned nIDHelp = 0);
// Single-byte text (Latin-1), as the data-file library gives it.
int AppMessageBox(const char* szText, unsigned nType = MB_OK, unsigned nIDHelp = 0);
