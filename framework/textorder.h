// The tree control's text order, free of Qt so that every front end sorts
// item texts exactly as the window does.
#pragma once

// < 0, 0 or > 0 as szA sorts before, with or after szB: bytes compared with
// A to Z folded to a to z, ties broken by the unfolded bytes (unsigned), so
// the order is total and a sort by it is deterministic.
int CompareItemText(const char* szA, const char* szB);
