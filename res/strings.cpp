// The string table: document template string, application title, idle
// message and the prompts of the commands ("prompt\nshort name"). Save,
// Save As, Toolbar and the two pane commands have no string: their items
// leave the message pane empty.
#include "framework/resources.h"
#include "res/resource.h"

#include <algorithm>
#include <iterator>

namespace res {
namespace {

struct StringEntry {
    int nID;
    const char* szText;
};

// Sorted by id, for the binary search below.
constexpr StringEntry kStrings[] = {
    {IDR_MAINFRAME, "Tagrove\n\nTagrove\nVeskar Data Files (*.dat)\n.dat\nTagrove.Document\n"
                    "Tagrove Document"},
    {ID_EDIT_EDIT, "Open the editor window for the selected resource\nEdit"},
    {ID_EDIT_PROPERTIES, "Open the properties window for the selected resource\nProperties"},
    {ID_EDIT_DUPLICATE, "Make a copy of the selected resource\nDuplicate"},
    {ID_EDIT_EXPORT, "Export the selected resource\nExport"},
    {ID_EDIT_DELETE, "Delete this resource\nDelete"},
    {ID_EDIT_ADD_FROM_FILE, "Import a resource from a file\nImport"},
    {ID_EDIT_ADD_CREATE_NEW, "Create a new blank resource\nCreate Resource"},
    {ID_EDIT_FIND_NEXT, "Find the next instance of the last find term\nFind Next"},
    {IDS_APP_TITLE, "Tagrove"},
    {IDS_IDLE_MESSAGE, "Ready"},
    {ID_FILE_NEW, "Create a new document\nNew"},
    {ID_FILE_OPEN, "Open an existing document\nOpen"},
    {ID_FILE_MRU_FILE1, "Open this document"},
    {ID_FILE_MRU_FILE2, "Open this document"},
    {ID_FILE_MRU_FILE3, "Open this document"},
    {ID_FILE_MRU_FILE4, "Open this document"},
    {ID_EDIT_FIND, "Find the specified text in a resource name\nFind"},
    {ID_APP_ABOUT, "Display program information, version number and copyright\nAbout"},
    {ID_APP_EXIT, "Quit the application; prompts to save documents\nExit"},
    {ID_VIEW_STATUS_BAR, "Show or hide the status bar\nToggle StatusBar"},
    {IDS_SC_SIZE, "Change the window size"},
    {IDS_SC_MOVE, "Change the window position"},
    {IDS_SC_MINIMIZE, "Reduce the window to an icon"},
    {IDS_SC_MAXIMIZE, "Enlarge the window to full size"},
    {IDS_SC_NEXTWINDOW, "Switch to the next document window"},
    {IDS_SC_PREVWINDOW, "Switch to the previous document window"},
    {IDS_SC_CLOSE, "Close the active window and prompts to save the documents"},
    {IDS_SC_RESTORE, "Restore the window to normal size"},
    {IDS_SC_TASKLIST, "Activate Task List"},
};

constexpr bool IsSortedById() {
    for (std::size_t i = 1; i < std::size(kStrings); ++i) {
        if (kStrings[i - 1].nID >= kStrings[i].nID) {
            return false;
        }
    }
    return true;
}
static_assert(IsSortedById(), "the string table must stay sorted by id");

} // namespace

const char* FindString(int nID) {
    const auto* pEnd = std::end(kStrings);
    const auto* pFound =
        std::lower_bound(std::begin(kStrings), pEnd, nID,
                         [](const StringEntry& entry, int nKey) { return entry.nID < nKey; });
    if (pFound == pEnd || pFound->nID != nID) {
        return nullptr;
    }
    return pFound->szText;
}

} // namespace res
