// The forms of a program's resources as data: menus, accelerator tables, the
// string table, dialog templates and images, each looked up by its numeric id.
// The framework builds menus, shortcuts, dialogs and messages from them.
//
// The lookups are declared here and defined by the program: its resources
// (res/) are linked in with it, as a resource script is, and the framework
// never includes them. Ids the framework itself asks for are in
// framework/stdids.h.
#pragma once

#include <QIcon>
#include <QImage>
#include <QKeyCombination>
#include <vector>

namespace res {

// Menus ---------------------------------------------------------------------

inline constexpr unsigned MF_SEPARATOR = 0x0800; // a separator line; text and id unused
inline constexpr unsigned MF_GRAYED = 0x0001;    // shown disabled until its state says otherwise

// One item of a menu. An item with sub-items is a submenu (its title); its id
// is 0. The text keeps its '&' access key and, after a tab, the key's name.
struct MenuItem {
    const char* szText = "";
    int nID = 0;
    unsigned nFlags = 0;
    std::vector<MenuItem> aSubItems;

    bool IsSeparator() const { return (nFlags & MF_SEPARATOR) != 0; }
    bool IsSubmenu() const { return !aSubItems.empty(); }
};

// The top-level items of menu nID (for the main menu the menu bar's titles,
// for a context menu its pop-ups), or nullptr when there is no such menu.
const std::vector<MenuItem>* FindMenu(int nID);

// Accelerators --------------------------------------------------------------

struct Accelerator {
    QKeyCombination key;
    int nCmd = 0;
};

// Accelerator table nID in the order of the resource, or nullptr.
const std::vector<Accelerator>* FindAccelerators(int nID);

// Strings -------------------------------------------------------------------

// String nID of the string table, or nullptr when the table has none.
const char* FindString(int nID);

// Dialog templates ----------------------------------------------------------

// Window styles of dialogs and controls (the values the templates carry).
inline constexpr unsigned WS_POPUP = 0x80000000;
inline constexpr unsigned WS_CHILD = 0x40000000;
inline constexpr unsigned WS_VISIBLE = 0x10000000;
inline constexpr unsigned WS_DISABLED = 0x08000000;
inline constexpr unsigned WS_CAPTION = 0x00C00000;
inline constexpr unsigned WS_BORDER = 0x00800000;
inline constexpr unsigned WS_VSCROLL = 0x00200000;
inline constexpr unsigned WS_SYSMENU = 0x00080000;
inline constexpr unsigned WS_GROUP = 0x00020000;
inline constexpr unsigned WS_TABSTOP = 0x00010000;
inline constexpr unsigned DS_MODALFRAME = 0x0080;
inline constexpr unsigned DS_SETFONT = 0x0040;
inline constexpr unsigned ES_MULTILINE = 0x0004;
inline constexpr unsigned ES_AUTOHSCROLL = 0x0080;
inline constexpr unsigned ES_READONLY = 0x0800;

enum class ControlKind {
    DefPushButton, // the dialog's default button (Enter presses it)
    PushButton,
    Static,      // left-aligned text, wrapped at the control's width
    Icon,        // the image of icon nImage, at its own size
    Edit,        // one line, or several with ES_MULTILINE
    CheckBox,    // automatic check box
    RadioButton, // automatic radio button
    GroupBox,
};

struct DialogControl {
    ControlKind kind = ControlKind::Static;
    int nID = -1; // IDC_STATIC (-1) for a control nothing refers to
    const char* szText = "";
    int x = 0, y = 0, cx = 0, cy = 0; // dialog units
    unsigned nStyle = 0;              // WS_..., ES_... beyond child and visible
    int nImage = 0;                   // icon id, for ControlKind::Icon
};

struct DialogTemplate {
    int nID = 0;
    const char* szCaption = "";
    int cx = 0, cy = 0; // dialog units
    int nPointSize = 8;
    const char* szFaceName = "MS Sans Serif";
    unsigned nStyle = 0;
    std::vector<DialogControl> aControls; // template order = tab order
};

// Dialog template nID, or nullptr.
const DialogTemplate* FindDialog(int nID);

// Images --------------------------------------------------------------------

// Icon nID (IDR_MAINFRAME) with all its images, or a null icon.
QIcon LoadIcon(int nID);
// Bitmap nID (IDB_TREEIMAGES) as stored, or a null image.
QImage LoadBitmap(int nID);

} // namespace res
