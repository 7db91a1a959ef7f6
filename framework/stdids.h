// The framework's standard identifiers: the commands, strings and windows it
// implements or looks up itself (New, Open, the recent files, Exit, the
// status bar, the idle message, the window menu's prompts) and the standard
// dialog results. An application's own ids (res/resource.h) add to these and
// keep clear of their ranges.
#pragma once

// Dialog results and the ids of the standard buttons.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
// A control that nothing refers to.
inline constexpr int IDC_STATIC = -1;

// Commands the framework's classes handle or route.
inline constexpr int ID_FILE_NEW = 57600;
inline constexpr int ID_FILE_OPEN = 57601;
inline constexpr int ID_FILE_MRU_FILE1 = 57616;
inline constexpr int ID_FILE_MRU_FILE2 = 57617;
inline constexpr int ID_FILE_MRU_FILE3 = 57618;
inline constexpr int ID_FILE_MRU_FILE4 = 57619;
inline constexpr int ID_EDIT_FIND = 57636;
inline constexpr int ID_APP_ABOUT = 57664;
inline constexpr int ID_APP_EXIT = 57665;
inline constexpr int ID_NEXT_PANE = 57680;
inline constexpr int ID_PREV_PANE = 57681;
// The status bar's command id is also its window id.
inline constexpr int ID_VIEW_STATUS_BAR = 59393;
inline constexpr int IDW_STATUS_BAR = 59393;

// The status bar's indicator for the stretching message pane.
inline constexpr int ID_SEPARATOR = 0;

// Strings: the application's title (it heads message boxes), the idle
// message, and the window menu's prompts.
inline constexpr int IDS_APP_TITLE = 57344;
inline constexpr int IDS_IDLE_MESSAGE = 57345;
inline constexpr int IDS_SC_SIZE = 61184;
inline constexpr int IDS_SC_MOVE = 61185;
inline constexpr int IDS_SC_MINIMIZE = 61186;
inline constexpr int IDS_SC_MAXIMIZE = 61187;
inline constexpr int IDS_SC_NEXTWINDOW = 61188;
inline constexpr int IDS_SC_PREVWINDOW = 61189;
inline constexpr int IDS_SC_CLOSE = 61190;
inline constexpr int IDS_SC_RESTORE = 61202;
inline constexpr int IDS_SC_TASKLIST = 61203;
