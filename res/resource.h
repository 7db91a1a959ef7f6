// Every numeric identifier of the program's resources: menus, accelerators,
// dialogs and their controls, strings, images and commands. The framework's
// standard ones (New, Open, Exit, the status bar, OK, ...) come with it.
#pragma once

#include "framework/stdids.h"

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
inline constexpr int ID_FILE_SAVE = 32782;
inline constexpr int ID_FILE_SAVE_AS = 32783;
// Edit menu and context menu.
inline constexpr int ID_EDIT_EDIT = 32786;
inline constexpr int ID_EDIT_PROPERTIES = 32787;
inline constexpr int ID_EDIT_DUPLICATE = 32788;
inline constexpr int ID_EDIT_EXPORT = 32789;
inline constexpr int ID_EDIT_DELETE = 32790;
inline constexpr int ID_EDIT_ADD_FROM_FILE = 32792;
inline constexpr int ID_EDIT_ADD_CREATE_NEW = 32793;
inline constexpr int ID_EDIT_FIND_NEXT = 32794;
// View menu.
inline constexpr int ID_VIEW_TOOLBAR = 32795;
