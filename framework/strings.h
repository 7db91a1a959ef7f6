// The string table as the windows and menus use it.
#pragma once

#include <QString>

// String nID, or an empty string when the table has none.
QString LoadString(int nID);

// The prompt of command nID for the message pane: the text of its string up
// to the first "\n", or an empty string for a command without a string.
QString LoadPrompt(int nID);

// Field nIndex (0-based, separated by "\n") of string nID, or "".
QString LoadStringField(int nID, int nIndex);
