/*
 * Turns a selection and the known sessions into at most one submenu root. BuildContextMenu offers
 * the selection to three builders, and each returns without touching the list when the selection
 * isn't its kind. The first two need paths inside a session and differ by MIME type, one file or
 * only folders; the third needs every path to lie outside all sessions, so no two can answer
 * together. The builders decide labels, order and enabled state here, and the items carry copies
 * of the data they need to run later.
 */
#include "iconoverlay/lib/context-menu.h"

#include <sys/stat.h>

#include "iconoverlay/lib/extension-log.h"
#include "iconoverlay/lib/filter-helper.h"
#include "iconoverlay/lib/list-file.h"
#include "iconoverlay/lib/menu-texts.h"

namespace IconOverlay {

// The header's extern declarations give these arrays external linkage; without them a const at
// namespace scope would be visible in this file alone.
const char kRootName[] = "NautilusDriftvale::root_item";
const char kRootLabel[] = "Quillmar Driftvale";
const char kRootTip[] = "Driftvale Options";

namespace {

const char* const kFolderMime = "inode/directory";

// The path below the session's folder, from "/"; empty for the folder
// itself or a path outside it.
std::string RelativePath(const std::string& path, const SessionInfo& session)
{
    std::string relative;
    // A failed lookup and the session folder itself both come out empty, so callers need one test
    // to turn both away. Otherwise "a/b" becomes "/a/b", the form the filter tests and rules are
    // given.
    if (GetRelativePathUnderSession(path, session.syncFolder, relative) != 0 || relative.empty())
        return {};
    return "/" + relative;
}

// A session whose filters cannot be read offers nothing for its paths.
bool LoadFilters(FilterHelper& filters, const SessionInfo& session)
{
    const int rc = filters.LoadFilters(session.sessionId);
    if (rc != 0)
        DFVL_LOG(LOG_ERR, "LoadFilters for session %llu failed: %d\n",
                 static_cast<unsigned long long>(session.sessionId), rc);
    return rc == 0;
}

std::unique_ptr<ContextMenuItem_FilterFolder> FolderItem(const char* one, const char* several,
                                                         const char* name, const char* tip, size_t selected,
                                                         ActionType action, const SessionInfo& session,
                                                         std::vector<std::string> paths)
{
    // The label follows the size of the whole selection, not the number of paths the item acts on:
    // with three folders selected and one still synced, the text is plural though paths holds one
    // entry.
    auto item =
        std::make_unique<ContextMenuItem_FilterFolder>(MenuText(selected < 2 ? one : several), name, tip);
    item->action = action;
    item->sessionId = session.sessionId;
    item->paths = std::move(paths);
    return item;
}

} // namespace

void QueryContextMenu_SingleFile(const std::vector<SelectedFile>& files,
                                 const std::vector<SessionInfo>& sessions, std::vector<MenuRoot>& list)
{
    // An unknown MIME type is turned away too, since it can't be told from a folder's.
    if (files.size() != 1 || files[0].mime_type.empty() || files[0].mime_type == kFolderMime ||
        !files[0].local)
        return;
    const std::string& path = files[0].path;
    const SessionInfo* session = GetSessionForPath(sessions, path);
    if (session == nullptr)
        return;
    const std::string relative = RelativePath(path, *session);
    if (relative.empty())
        return;
    FilterHelper filters;
    if (!LoadFilters(filters, *session))
        return;
    // The size is needed for the filter test below. A file that has vanished since it was selected
    // gets no menu.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return;
    const bool filtered = filters.TestFile(relative, path, static_cast<uint64_t>(st.st_size)) != 0;
    // A filtered file or a session in a bad state still shows both entries, but disabled.
    const bool enabled = IsSessionGood(*session) && !filtered;
    MenuRoot root;
    // The name in __func__ has static storage, so the root may keep the bare pointer after this
    // function returns.
    root.builder = __func__;
    root.items.push_back(std::make_unique<ContextMenuItem_BrowseVersion>(path));
    root.items.push_back(std::make_unique<ContextMenuItem_GetShareLink>(path));
    for (auto& item : root.items)
        item->isEnabled = enabled;
    list.push_back(std::move(root));
}

void QueryContextMenu_Folders(const std::vector<SelectedFile>& files,
                              const std::vector<SessionInfo>& sessions, std::vector<MenuRoot>& list)
{
    std::vector<std::string> paths;
    for (const SelectedFile& file : files) {
        // One path that isn't local drops the menu for the whole selection, as do the checks
        // below: the items would otherwise act on just a part of what was selected.
        if (!file.local)
            return;
        paths.push_back(file.path);
    }
    const SessionInfo* session = GetCommonSessionForPaths(sessions, paths);
    if (session == nullptr)
        return;
    for (const SelectedFile& file : files) {
        if (file.mime_type != kFolderMime)
            return;
    }
    FilterHelper filters;
    if (!LoadFilters(filters, *session))
        return;
    std::vector<std::string> relatives;
    for (const std::string& path : paths) {
        relatives.push_back(RelativePath(path, *session));
        // Selecting the sync folder itself ends here, so no rule can be made for a session's root.
        if (relatives.back().empty())
            return;
    }
    // A folder can end up in neither list: one that is filtered, but not by a folder rule of this
    // session, can't be resumed by removing such a rule. For /a synced, /b under a session rule
    // and /c filtered otherwise, synced is {/a} and resumable is {/b}; both entries appear, each
    // acting on its own list.
    std::vector<std::string> synced;
    std::vector<std::string> resumable;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (filters.TestDirectory(relatives[i], paths[i]) == 0)
            synced.push_back(relatives[i]);
        else if (filters.IsSessionFilterFolderRule(relatives[i]))
            resumable.push_back(relatives[i]);
    }
    MenuRoot root;
    root.builder = __func__;
    if (IsSessionSupportFolderSharing(*session) && paths.size() == 1) {
        root.items.push_back(std::make_unique<ContextMenuItem_GetShareLink>(paths[0]));
        // Just one folder is selected here, so a non-empty synced list means that this folder is
        // synced.
        root.items.back()->isEnabled = !synced.empty();
    }
    // Counted before synced is moved into the item below, after which its size could no longer be
    // relied on.
    const bool any_not_synced = synced.size() < paths.size();
    if (!synced.empty()) {
        root.items.push_back(FolderItem("Stop syncing this folder", "Stop syncing these folders",
                                        "NautilusDriftvale::FilterFolder", "Filter out selected folder(s)",
                                        paths.size(), ACTION_ADD_FILTER_RULE, *session, std::move(synced)));
    }
    if (any_not_synced) {
        // Read before the move for the same reason. With nothing to resume the entry stays visible
        // but disabled, as for a folder filtered by something other than a session rule.
        const bool nothing_to_resume = resumable.empty();
        root.items.push_back(FolderItem("Resume syncing this folder", "Resume syncing these folders",
                                        "NautilusDriftvale::ResumeFolder",
                                        "Resume syncing for selected folder(s)", paths.size(),
                                        ACTION_REMOVE_FILTER_RULE, *session, std::move(resumable)));
        root.items.back()->isEnabled = !nothing_to_resume;
    }
    list.push_back(std::move(root));
}

void QueryContextMenu_SendToDriftvale(const std::vector<SelectedFile>& files,
                                      const std::vector<SessionInfo>& sessions, std::vector<MenuRoot>& list)
{
    if (files.empty() || sessions.empty())
        return;
    std::vector<std::string> paths;
    for (const SelectedFile& file : files) {
        // A single path inside any session is enough to drop the copy entries for the whole
        // selection.
        if (!file.local || GetSessionForPath(sessions, file.path) != nullptr)
            return;
        paths.push_back(file.path);
    }
    for (const std::string& path : paths) {
        // The list file would read such a name as two paths, one the user
        // never chose.
        if (!CanCarryInListFile(path)) {
            DFVL_LOG(LOG_ERR, "a selected path holds a line feed: no copy items\n");
            return;
        }
    }
    MenuRoot root;
    root.builder = __func__;
    for (const SessionInfo& session : sessions) {
        // A sync folder whose name can't go in the list file loses its own entry; the other
        // sessions keep theirs.
        if (!CanCarryInListFile(session.syncFolder))
            continue;
        const std::string base = GetPathBaseName(session.syncFolder);
        bool conflict = false;
        // Sessions are told apart by address, so one is not compared with itself. Two folders with
        // the base name Work would both read "Work" in the menu, so each gets its server name
        // added in parentheses.
        for (const SessionInfo& other : sessions)
            conflict = conflict || (&other != &session && GetPathBaseName(other.syncFolder) == base);
        std::string label = MenuText("Copy to...") + " \"" + base + "\"";
        if (conflict)
            label += " (" + session.serverName + ")";
        // The session id keeps the item identifiers distinct: session 7 gets a name ending in
        // "_7".
        auto item = std::make_unique<ContextMenuItem_SendToDriftvale>(
            std::move(label), "NautilusDriftvale::SendToDriftvale_" + std::to_string(session.sessionId),
            "Copy files to a folder linked with Quillmar Driftvale.");
        item->session_path = session.syncFolder;
        item->files = paths;
        root.items.push_back(std::move(item));
    }
    // Every session may have been skipped above, and a root without items would be an empty
    // submenu.
    if (!root.items.empty())
        list.push_back(std::move(root));
}

std::vector<MenuRoot> BuildContextMenu(const std::vector<SelectedFile>& files,
                                       const std::vector<SessionInfo>& sessions)
{
    std::vector<MenuRoot> list;
    QueryContextMenu_SingleFile(files, sessions, list);
    QueryContextMenu_Folders(files, sessions, list);
    QueryContextMenu_SendToDriftvale(files, sessions, list);
    return list;
}

} // namespace IconOverlay
