// Every numeric identifier of the program's resources: menus, accelerators,
// dialogs and their controls, strings, images and commands.
#pragma once

// Resources of the main frame (menu, accelerators, icon, document string),
// the context menu and the tree's image strip.
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDR_CONTEXTMENU = 133;
inline constexpr int IDB_TREEIMAGES = 134;

// Dialog templates.
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_PROPERTIES = 132;
inline constexpr int IDD_FIND = 136;
inline constexpr int IDD_PREVIEW = 137;

// Dialog results and the ids of the standard buttons.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
// A control that nothing refers to.
inline constexpr int IDC_STATIC = -1;

// Controls of the about box (100).
inline constexpr int IDC_ABOUT_TEXT = 1003;
// Controls of the properties dialog (132).
inline constexpr int IDC_PROP_NAME = 1004;
inline constexpr int IDC_PROP_CODE = 1005;
inline constexpr int IDC_PROP_TYPE = 1006;
inline constexpr int IDC_PROP_SIZE = 1007;
inline constexpr int IDC_PROP_DATAPOS = 1008;
// Controls of the find dialog (136).
inline constexpr int IDC_FIND_TEXT = 1008;
inline constexpr int IDC_FIND_DIRECTION = 1009; // the group box
inline constexpr int IDC_FIND_DOWN = 1010;      // first radio button of the group
inline constexpr int IDC_FIND_UP = 1011;
inline constexpr int IDC_FIND_MATCH_CASE = 1012;
inline constexpr int IDC_FIND_EDITABLE_ONLY = 1013;
// Controls of the preview notice (137).
inline constexpr int IDC_DONT_SHOW_AGAIN = 1016;

// Commands. File menu.
inline constexpr int ID_FILE_NEW = 57600;
inline constexpr int ID_FILE_OPEN = 57601;
inline constexpr int ID_FILE_SAVE = 32782;
inline constexpr int ID_FILE_SAVE_AS = 32783;
inline constexpr int ID_FILE_MRU_FILE1 = 57616;
inline constexpr int ID_FILE_MRU_FILE2 = 57617;
inline constexpr int ID_FILE_MRU_FILE3 = 57618;
inline constexpr int ID_FILE_MRU_FILE4 = 57619;
inline constexpr int ID_APP_EXIT = 57665;
// Edit menu and context menu.
inline constexpr int ID_EDIT_EDIT = 32786;
inline constexpr int ID_EDIT_PROPERTIES = 32787;
inline constexpr int ID_EDIT_DUPLICATE = 32788;
inline constexpr int ID_EDIT_EXPORT = 32789;
inline constexpr int ID_EDIT_DELETE = 32790;
inline constexpr int ID_EDIT_ADD_FROM_FILE = 32792;
inline constexpr int ID_EDIT_ADD_CREATE_NEW = 32793;
inline constexpr int ID_EDIT_FIND = 57636;
inline constexpr int ID_EDIT_FIND_NEXT = 32794;
// View menu. The status bar's command id is also its window id.
inline constexpr int ID_VIEW_TOOLBAR = 32795;
inline constexpr int ID_VIEW_STATUS_BAR = 59393;
inline constexpr int IDW_STATUS_BAR = 59393;
// Help menu.
inline constexpr int ID_APP_ABOUT = 57664;
// Pane commands (accelerators only).
inline constexpr int ID_NEXT_PANE = 57680;
inline constexpr int ID_PREV_PANE = 57681;

// The status bar's indicator for the stretching message pane.
inline constexpr int ID_SEPARATOR = 0;

// Strings.
inline constexpr int IDS_APP_TITLE = 57344;
inline constexpr int IDS_IDLE_MESSAGE = 57345;
// Prompts of the window menu.
inline constexpr int IDS_SC_SIZE = 61184;
inline constexpr int IDS_SC_MOVE = 61185;
inline constexpr int IDS_SC_MINIMIZE = 61186;
inline constexpr int IDS_SC_MAXIMIZE = 61187;
inline constexpr int IDS_SC_NEXTWINDOW = 61188;
inline constexpr int IDS_SC_PREVWINDOW = 61189;
inline constexpr int IDS_SC_CLOSE = 61190;
inline constexpr int IDS_SC_RESTORE = 61202;
inline constexpr int IDS_SC_TASKLIST = 61203;
