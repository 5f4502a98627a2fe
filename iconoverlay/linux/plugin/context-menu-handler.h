#pragma once

#include <string>

#include "iconoverlay/lib/context-menu.h"
#include "iconoverlay/linux/plugin/dfvl-exports.h"

// The context submenu as the file manager's menu items: each item object
// rides on its menu item and goes with it.
namespace IconOverlay {

class ContextMenuHandler {
public:
    // Appends the item to the submenu; the menu item owns it from then on.
    static void AddItem(std::unique_ptr<ContextMenuItem> item, NautilusMenu* menu,
                        NautilusMenuProvider* provider);
    // The "activate" handler: runs the item's Execute.
    static void Callback(NautilusMenuItem* menu_item, gpointer provider);
    static void Destroyer(gpointer item);
};

// The local path of a file: 0, or -1 when it is not local.
int GetFilePath(NautilusFileInfo* file, std::string& path);

// The menu list for the selection into list: at most one root "Quillmar
// Driftvale". 0, or -1 with no list when the system database cannot be read.
int GetFileItems(NautilusMenuProvider* provider, GList* files, GList*& list);

} // namespace IconOverlay
