/*
 * Builds the file manager's menu for a selection and runs the item the user picks. GetFileItems
 * reads the sessions, turns the selection into plain values, and wraps each root from
 * BuildContextMenu in a submenu filled through AddItem. AddItem stores the item object on its menu
 * item under kItemKey; Callback finds it there when the item is activated, and Destroyer deletes
 * it with the menu item.
 */
#include "iconoverlay/linux/plugin/context-menu-handler.h"

#include <syslog.h>

#include <vector>

#include "iconoverlay/lib/menu-texts.h"

namespace IconOverlay {

namespace {

const char* const kItemKey = "nautilus_driftvale_menuitem";

NautilusMenuItem* NewRoot(NautilusMenu* submenu)
{
    NautilusMenuItem* root = nautilus_menu_item_new(kRootName, kRootLabel, kRootTip, nullptr);
    nautilus_menu_item_set_submenu(root, submenu);
    // The root holds its own reference by now, so this drops the one the caller passed in; the
    // caller must not use submenu afterwards.
    g_object_unref(submenu);
    return root;
}

std::vector<SelectedFile> Selection(GList* files)
{
    std::vector<SelectedFile> selection;
    for (GList* node = files; node != nullptr; node = node->next) {
        auto* file = NAUTILUS_FILE_INFO(node->data);
        SelectedFile selected;
        // A file that is not local stays in the selection with local false and an empty path, so
        // the selection keeps the length of the file manager's list.
        selected.local = GetFilePath(file, selected.path) == 0;
        if (gchar* mime = nautilus_file_info_get_mime_type(file)) {
            selected.mime_type = mime;
            g_free(mime);
        }
        selection.push_back(std::move(selected));
    }
    return selection;
}

} // namespace

void ContextMenuHandler::AddItem(std::unique_ptr<ContextMenuItem> item, NautilusMenu* menu,
                                 NautilusMenuProvider* provider)
{
    NautilusMenuItem* menu_item =
        nautilus_menu_item_new(item->strName.c_str(), item->strText.c_str(), item->strTip.c_str(), nullptr);
    // Read now, because release leaves item empty.
    const bool enabled = item->isEnabled;
    g_object_set_data_full(G_OBJECT(menu_item), kItemKey, item.release(), Destroyer);
    if (!enabled)
        g_object_set(menu_item, "sensitive", FALSE, nullptr);
    g_signal_connect(menu_item, "activate", G_CALLBACK(Callback), provider);
    nautilus_menu_append_item(menu, menu_item);
    g_object_unref(menu_item);
}

void ContextMenuHandler::Callback(NautilusMenuItem* menu_item, gpointer provider)
{
    if (menu_item == nullptr || provider == nullptr) {
        syslog(LOG_ERR, "err argument in menu item call back");
        return;
    }
    const auto* item = static_cast<const ContextMenuItem*>(g_object_get_data(G_OBJECT(menu_item), kItemKey));
    if (item == nullptr) {
        syslog(LOG_ERR, "cannot got menuitem object in callback");
        return;
    }
    item->Execute();
}

void ContextMenuHandler::Destroyer(gpointer item)
{
    delete static_cast<ContextMenuItem*>(item);
}

int GetFilePath(NautilusFileInfo* file, std::string& path)
{
    gchar* uri = nautilus_file_info_get_uri(file);
    // Percent escapes are decoded, so "a%20b" in the URI becomes "a b" in the path; a scheme other
    // than file gives null and so -1.
    gchar* name = uri != nullptr ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
    g_free(uri);
    if (name == nullptr)
        return -1;
    path = name;
    g_free(name);
    return 0;
}

int GetFileItems(NautilusMenuProvider* provider, GList* files, GList*& list)
{
    list = nullptr;
    std::vector<SessionInfo> sessions;
    {
        SystemDB db;
        if (db.OpenDatabase() != 0 || db.GetSessionsInfo(sessions) != 0)
            return -1;
    }
    BindMenuCatalogue();
    for (MenuRoot& root : BuildContextMenu(Selection(files), sessions)) {
        NautilusMenu* submenu = nautilus_menu_new();
        if (submenu == nullptr) {
            syslog(LOG_CRIT, "%s: nautilus_menu_new returns NULL", root.builder);
            continue;
        }
        for (auto& item : root.items)
            ContextMenuHandler::AddItem(std::move(item), submenu, provider);
        // g_list_append returns the head, which is new for the first entry. The list and its
        // references pass to the caller.
        list = g_list_append(list, NewRoot(submenu));
    }
    return 0;
}

} // namespace IconOverlay
