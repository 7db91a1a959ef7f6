// Dialog templates 100 (about box), 132 (properties), 136 (find) and 137
// (preview notice). Positions and sizes in dialog units.
#include "framework/resources.h"
#include "res/resource.h"

namespace res {
namespace {

using K = ControlKind;

constexpr unsigned kModalDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
constexpr unsigned kReadOnlyField = WS_BORDER | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL;

const DialogTemplate kAboutBox = {
    IDD_ABOUTBOX,
    "About Tagrove",
    213,
    159,
    8,
    "MS Sans Serif",
    kModalDialog,
    {
        {K::Icon, IDC_STATIC, "", 12, 9, 20, 20, 0, IDR_MAINFRAME},
        {K::Static, IDC_STATIC, "Tagrove - Veskar Editing Application", 40, 10, 111, 8, 0, 0},
        {K::DefPushButton, IDOK, "OK", 156, 7, 50, 14, WS_TABSTOP, 0},
        {K::Static, IDC_STATIC, "Preview Version 0910", 40, 19, 105, 8, 0, 0},
        {K::Edit, IDC_ABOUT_TEXT, "", 39, 64, 167, 88,
         ES_MULTILINE | ES_READONLY | WS_BORDER | WS_VSCROLL | WS_TABSTOP, 0},
    },
};

// No Cancel button: OK, Esc and the close box end it.
const DialogTemplate kProperties = {
    IDD_PROPERTIES,
    "File Properties",
    180,
    114,
    8,
    "MS Sans Serif",
    kModalDialog,
    {
        {K::DefPushButton, IDOK, "OK", 123, 93, 50, 14, WS_TABSTOP, 0},
        {K::Static, IDC_STATIC, "Name", 9, 8, 31, 9, WS_GROUP, 0},
        {K::Edit, IDC_PROP_NAME, "", 49, 7, 123, 12, kReadOnlyField, 0},
        {K::Static, IDC_STATIC, "Code", 9, 26, 31, 9, WS_GROUP, 0},
        {K::Edit, IDC_PROP_CODE, "", 49, 24, 39, 12, kReadOnlyField, 0},
        {K::Static, IDC_STATIC, "Type", 9, 43, 31, 9, WS_GROUP, 0},
        {K::Edit, IDC_PROP_TYPE, "", 49, 41, 39, 12, kReadOnlyField, 0},
        {K::Static, IDC_STATIC, "Size", 10, 61, 31, 9, WS_GROUP, 0},
        {K::Edit, IDC_PROP_SIZE, "", 49, 59, 64, 12, kReadOnlyField, 0},
        {K::Static, IDC_STATIC, "Data Pos", 10, 78, 31, 9, WS_GROUP, 0},
        {K::Edit, IDC_PROP_DATAPOS, "", 49, 76, 64, 12, kReadOnlyField, 0},
    },
};

// "Up" stands above "Down" on screen, but "Down" comes first in the template
// and so is position 0 of the radio group. Neither radio button is a tab
// stop; check box 1013 is disabled and nothing enables it.
const DialogTemplate kFind = {
    IDD_FIND,
    "Find",
    247,
    66,
    8,
    "MS Sans Serif",
    kModalDialog,
    {
        {K::DefPushButton, IDOK, "Find", 190, 7, 50, 14, WS_TABSTOP, 0},
        {K::PushButton, IDCANCEL, "Cancel", 190, 24, 50, 14, WS_TABSTOP, 0},
        {K::Static, IDC_STATIC, "Find what:", 7, 10, 40, 9, WS_GROUP, 0},
        {K::Edit, IDC_FIND_TEXT, "", 47, 8, 130, 13, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0},
        {K::GroupBox, IDC_FIND_DIRECTION, "Direction", 115, 24, 62, 35, 0, 0},
        {K::RadioButton, IDC_FIND_DOWN, "Down", 121, 47, 43, 10, WS_GROUP, 0},
        {K::RadioButton, IDC_FIND_UP, "Up", 121, 35, 43, 10, 0, 0},
        {K::CheckBox, IDC_FIND_MATCH_CASE, "Match case", 7, 31, 84, 9, WS_TABSTOP, 0},
        {K::CheckBox, IDC_FIND_EDITABLE_ONLY, "Search only editable types", 7, 44, 100, 10,
         WS_TABSTOP | WS_DISABLED, 0},
    },
};

const DialogTemplate kPreview = {
    IDD_PREVIEW,
    "Tagrove PREVIEW",
    225,
    98,
    8,
    "MS Sans Serif",
    kModalDialog,
    {
        {K::DefPushButton, IDOK, "OK", 168, 77, 50, 14, WS_TABSTOP, 0},
        {K::PushButton, IDCANCEL, "Cancel", 112, 77, 50, 14, WS_TABSTOP, 0},
        {K::Static, IDC_STATIC, "This is a preview version of Tagrove", 14, 7, 186, 10, 0, 0},
        {K::Static, IDC_STATIC, "The majority of this program's features are not implemented yet.",
         14, 19, 198, 10, 0, 0},
        {K::CheckBox, IDC_DONT_SHOW_AGAIN, "Don't show me this again", 7, 79, 94, 10, WS_TABSTOP,
         0},
        {K::Static, IDC_STATIC, "", 14, 40, 196, 27, 0, 0},
    },
};

} // namespace

const DialogTemplate* FindDialog(int nID) {
    for (const DialogTemplate* pTemplate : {&kAboutBox, &kProperties, &kFind, &kPreview}) {
        if (pTemplate->nID == nID) {
            return pTemplate;
        }
    }
    return nullptr;
}

} // namespace res
