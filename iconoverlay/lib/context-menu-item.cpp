/*
 * Each menu item's Execute boils down to one order-handler command: a verb followed by its
 * argument, passed to InvokeOrderHandler. The version and share link items pass their path
 * straight through, while the other two first put their data in a file, since the command carries
 * just a session id or a list file's name. That file must be written before the command starts,
 * because nothing here waits for the started program or hears back from it.
 */
#include "iconoverlay/lib/context-menu-item.h"

#include <glib.h>

#include <memory>

#include "iconoverlay/lib/extension-log.h"
#include "iconoverlay/lib/filter-helper.h"
#include "iconoverlay/lib/list-file.h"
#include "iconoverlay/lib/menu-texts.h"
#include "lib/util/home-dir.h"

namespace IconOverlay {

ContextMenuItem_BrowseVersion::ContextMenuItem_BrowseVersion(std::string file)
    : ContextMenuItem(MenuText("Browse previous versions"), "NautilusDriftvale::VersionBrowse",
                      "Browse versions of this file"),
      path(std::move(file))
{
}

int ContextMenuItem_BrowseVersion::Execute() const
{
    return InvokeOrderHandler({"list_version", path});
}

ContextMenuItem_GetShareLink::ContextMenuItem_GetShareLink(std::string file)
    : ContextMenuItem(MenuText("Create a sharing link"), "NautilusDriftvale::ShareLink",
                      "Share this file via a link"),
      path(std::move(file))
{
}

int ContextMenuItem_GetShareLink::Execute() const
{
    return InvokeOrderHandler({"share_link", path});
}

int ContextMenuItem_FilterFolder::Execute() const
{
    // An item whose action was never set holds ACTION_UNKNOWN; without this check the loop's else
    // branch would take it for a removal.
    if (action != ACTION_ADD_FILTER_RULE && action != ACTION_REMOVE_FILTER_RULE)
        return -1;
    const std::string file = FilterHelper::GetSessionFilterPath(sessionId);
    if (file.empty())
        return -1;
    // The list is loaded whole, changed in memory and written once after the loop, so several
    // folders cost one write and one reload.
    BlackList list;
    if (list.Load(file) != 0) {
        DFVL_LOG(LOG_ERR, "cannot read the black list '%s'\n", file.c_str());
        return -1;
    }
    for (const std::string& folder : paths) {
        // A rule already there or already gone changes nothing that matters.
        if (action == ACTION_ADD_FILTER_RULE)
            list.InsertFilteredFolderRule(folder);
        else
            list.RemoveFilteredFolderRule(folder);
    }
    // The old file stays whole when this fails, and the session is not
    // reloaded for a change that was not made.
    if (list.Write(file) != 0) {
        DFVL_LOG(LOG_ERR, "cannot write the black list '%s'\n", file.c_str());
        return -1;
    }
    return InvokeOrderHandler({"daemon_reload_session", std::to_string(sessionId)});
}

int ContextMenuItem_SendToDriftvale::Execute() const
{
    std::string list;
    // The list variable receives the list file's name, which becomes the command's one argument
    // however many files are copied.
    if (WriteListFile(GetTempFolder(), session_path, files, list) != 0)
        return -1;
    return InvokeOrderHandler({"do_file_copy", list});
}

std::string GetTempFolder()
{
    return "/tmp";
}

int InvokeOrderHandler(const std::vector<std::string>& arguments)
{
    ustring home;
    if (GetCurrentUserHomePath(home) != 0) {
        syslog(LOG_ERR, "Cannot get path of order-handler.");
        return -1;
    }
    const std::string program =
        std::string(home.c_str(), home.length()) + "/.Driftvale/Driftvale.app/bin/order-handler";
    // The array borrows its pointers from program and arguments, which both outlive the spawn
    // call. For {"share_link", path} it holds four entries: the program, "share_link", the path
    // and the closing null. No shell is involved, so spaces and quotes in a path reach the program
    // unchanged.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    // GLib finds the end of the array by this null pointer.
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the program itself.
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, nullptr, &error)) {
        syslog(LOG_ERR, "InvokeOrderHandler: spawn process '%s' failed.", program.c_str());
        g_clear_error(&error);
    }
    return 0;
}

} // namespace IconOverlay
