// Main menu 128, context menu 133 and accelerator table 128.
#include "framework/resources.h"
#include "res/resource.h"

namespace res {
namespace {

const MenuItem kSeparator{"", 0, MF_SEPARATOR, {}};

const std::vector<MenuItem> kMainMenu = {
    {"&File",
     0,
     0,
     {
         {"&New", ID_FILE_NEW, 0, {}},
         {"&Open...\tCtrl+O", ID_FILE_OPEN, 0, {}},
         {"&Save\tCtrl+S", ID_FILE_SAVE, 0, {}},
         {"Save &As...", ID_FILE_SAVE_AS, 0, {}},
         kSeparator,
         {"Recent File", ID_FILE_MRU_FILE1, MF_GRAYED, {}},
         kSeparator,
         {"E&xit", ID_APP_EXIT, 0, {}},
     }},
    {"&Edit",
     0,
     0,
     {
         {"&Edit...\tCtrl+E", ID_EDIT_EDIT, 0, {}},
         {"&Properties...", ID_EDIT_PROPERTIES, 0, {}},
         kSeparator,
         {"D&uplicate...\tCtrl+D", ID_EDIT_DUPLICATE, 0, {}},
         {"E&xport...\tCtrl+X", ID_EDIT_EXPORT, 0, {}},
         {"&Delete...\tDel", ID_EDIT_DELETE, 0, {}},
         kSeparator,
         {"&Add Resource",
          0,
          0,
          {
              {"From &File...", ID_EDIT_ADD_FROM_FILE, 0, {}},
              {"&Create New...", ID_EDIT_ADD_CREATE_NEW, 0, {}},
          }},
         kSeparator,
         {"&Find...\tCtrl+F", ID_EDIT_FIND, 0, {}},
         {"Find &Next\tF3", ID_EDIT_FIND_NEXT, 0, {}},
     }},
    {"&View",
     0,
     0,
     {
         {"&Toolbar", ID_VIEW_TOOLBAR, 0, {}},
         {"&Status Bar", ID_VIEW_STATUS_BAR, 0, {}},
     }},
    {"&Help",
     0,
     0,
     {
         {"&About Tagrove...", ID_APP_ABOUT, 0, {}},
     }},
};

// One pop-up with an empty title; its access keys for Duplicate and Export
// differ from the main menu's.
const std::vector<MenuItem> kContextMenu = {
    {"",
     0,
     0,
     {
         {"&Edit...\tCtrl+E", ID_EDIT_EDIT, 0, {}},
         {"&Properties...", ID_EDIT_PROPERTIES, 0, {}},
         kSeparator,
         {"&Duplicate...\tCtrl+D", ID_EDIT_DUPLICATE, 0, {}},
         {"&Export...\tCtrl+X", ID_EDIT_EXPORT, 0, {}},
         {"&Delete...\tDel", ID_EDIT_DELETE, 0, {}},
     }},
};

// In the order of the resource.
const std::vector<Accelerator> kAccelerators = {
    {Qt::CTRL | Qt::Key_D, ID_EDIT_DUPLICATE},   {Qt::CTRL | Qt::Key_E, ID_EDIT_EDIT},
    {Qt::CTRL | Qt::Key_F, ID_EDIT_FIND},        {Qt::CTRL | Qt::Key_O, ID_FILE_OPEN},
    {Qt::CTRL | Qt::Key_S, ID_FILE_SAVE},        {QKeyCombination(Qt::Key_Delete), ID_EDIT_DELETE},
    {QKeyCombination(Qt::Key_F1), ID_APP_ABOUT}, {QKeyCombination(Qt::Key_F3), ID_EDIT_FIND_NEXT},
    {QKeyCombination(Qt::Key_F6), ID_NEXT_PANE}, {Qt::SHIFT | Qt::Key_F6, ID_PREV_PANE},
    {Qt::CTRL | Qt::Key_X, ID_EDIT_EXPORT},
};

} // namespace

const std::vector<MenuItem>* FindMenu(int nID) {
    switch (nID) {
    case IDR_MAINFRAME:
        return &kMainMenu;
    case IDR_CONTEXTMENU:
        return &kContextMenu;
    default:
        return nullptr;
    }
}

const std::vector<Accelerator>* FindAccelerators(int nID) {
    return nID == IDR_MAINFRAME ? &kAccelerators : nullptr;
}

} // namespace res
