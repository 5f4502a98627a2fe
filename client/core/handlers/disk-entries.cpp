/*
 * Streams what a local folder holds, one entry at a time, in descending byte order of the paths.
 * List reads the top folder and steps to the first entry, Next steps on, and Close ends the stream
 * early or late. m_levels is the stack of folders being walked: a subfolder is listed only when
 * the walk reaches it, after its path was handed to m_ahead. Folders that could not be read are
 * remembered, so that Unlisted can tell a path nobody could see from one that is gone.
 */
#include "client/core/handlers/internal/disk-entries.h"

#include <algorithm>
#include <utility>

#include "client/core/handlers/internal/handlers-internal.h"
#include "client/core/handlers/internal/local-folder.h"
#include "lib/log/logger.h"

DiskEntries::DiskEntries(const Registry::Entry& entry, const ustring& folder, const ustring& full_path,
                         size_t watch_root_len, int worker_id, bool even_mtime, const int* abort_flag)
    : m_reg(entry), m_folder(folder == "/" ? ustring() : folder), m_full_path(full_path),
      m_worker_id(worker_id),
      m_walk_flags(FileHelper::WALK_STAT | (even_mtime ? FileHelper::WALK_EVEN_MTIME : 0)),
      m_abort(abort_flag), m_debug(Logger::IsEnabled(Logger::L_DEBUG, kComp)),
      m_filter(m_reg, watch_root_len, "rescan"), m_ahead(m_walk_flags)
{
}

FileHelper::Listing DiskEntries::List()
{
    const FileHelper::Listing listing = ListFolder(std::string());
    // With no levels left, the Advance below finds nothing and ends the stream at once; only the
    // returned state tells this from an empty folder.
    if (listing == FileHelper::Listing::kUnreadable)
        m_levels.clear();
    Advance();
    return listing;
}

FileHelper::Listing DiskEntries::ListFolder(std::string path)
{
    // The full path of each entry: the folder's stays and each name takes
    // the last one's place.
    ustring child = m_full_path;
    child.append(path);
    const ustring folder = child;
    child.append('/');
    const size_t name_at = child.length();
    Level level;
    level.path = std::move(path);
    const FolderLookAhead::Listing taken = m_ahead.Take(folder);
    for (const DIR_ENTRY& entry : taken.entries) {
        // A listing cut short here is never handed out, since Advance stops on m_aborted before it
        // takes an item.
        if (m_abort != nullptr && *m_abort != 0) {
            m_aborted = true;
            break;
        }
        child.assign(child.c_str(), name_at);
        child.append(entry.name);
        if (m_filter.IsIgnored(entry, child))
            continue;
        Item item;
        item.key = std::string(entry.name.view());
        item.mtime = entry.mtime;
        item.size = entry.type == FT_FILE ? entry.size : 0;
        // A folder gives two items, "a" for itself and "a/" for what it holds. Taken from the
        // last, "a/" comes first, then "a.txt", then "a", because '.' sorts below '/'. That is the
        // descending order of the full paths, and it puts a folder after its contents.
        if (entry.type == FT_DIR) {
            item.kind = Item::kFolder;
            level.items.push_back(item);
            item.key.push_back('/');
            item.kind = Item::kContents;
        }
        level.items.push_back(std::move(item));
    }
    const FileHelper::Listing listing = taken.state;
    if (listing == FileHelper::Listing::kUnreadable) {
        const std::string shown = level.path.empty() ? "/" : level.path;
        LOG_WARNING(kComp, "Worker (%d): Rescan keeps the records below '%s%s': it cannot be read.",
                    m_worker_id, m_folder.c_str(), shown.c_str());
        m_unlisted.push_back(level.path);
    }
    std::sort(level.items.begin(), level.items.end(),
              [](const Item& a, const Item& b) { return a.key < b.key; });
    // Counts the items still to be taken: the next one is at next - 1, and 0 means the level is
    // done.
    level.next = level.items.size();
    // Its folders, in the order the walk comes to them (the items are
    // taken from the last), are read while the walk goes on.
    std::vector<ustring> folders;
    for (auto it = level.items.rbegin(); it != level.items.rend() && !m_aborted; ++it)
        if (it->kind == Item::kContents) {
            child.assign(child.c_str(), name_at);
            child.append(it->key.data(), it->key.size() - 1);
            folders.push_back(child);
        }
    m_ahead.Ahead(folders);
    m_levels.push_back(std::move(level));
    return listing;
}

void DiskEntries::Next()
{
    if (m_has)
        Advance();
}

void DiskEntries::Advance()
{
    m_has = false;
    while (!m_levels.empty() && !m_aborted) {
        Level& level = m_levels.back();
        if (level.next == 0) {
            m_levels.pop_back();
            continue;
        }
        // Counted as taken before ListFolder pushes a new level, so that the walk goes on with the
        // item before it once that level is popped.
        const Item& item = level.items[--level.next];
        const std::string_view name(item.key.data(),
                                    item.key.size() - (item.kind == Item::kContents ? 1 : 0));
        // The top level's path is empty, so its entry "a" becomes "/a", and "b" inside that
        // becomes "/a/b".
        std::string path = level.path;
        path.push_back('/');
        path.append(name);
        if (item.kind == Item::kContents) {
            // Invalidates level and item.
            ListFolder(std::move(path));
            continue;
        }
        m_current.flag = item.kind == Item::kFolder ? 1 : 0;
        m_current.attr.mtime = item.mtime;
        m_current.attr.size = item.size;
        m_current.path.assign(path.data(), path.size());
        m_has = true;
        if (m_debug)
            LOG_DEBUG(kComp, "Worker (%d): Local list has %s '%s'. %s", m_worker_id,
                      m_current.is_dir() ? "folder" : "file", path.c_str(),
                      m_current.attr.toString().c_str());
        return;
    }
    End();
}

void DiskEntries::End()
{
    m_levels.clear();
    m_ahead.Clear();
    if (m_ended || m_aborted)
        return;
    // The root is checked once, after reading has stopped; an earlier check would miss a root lost
    // during the walk.
    m_ended = true;
    m_lost_root = LocalFolder::CheckSessionRoot(m_reg);
}

void DiskEntries::Close()
{
    m_has = false;
    // A stream that was never listed (nothing to list) ends here, and its
    // comparison still must not stand on a lost folder.
    End();
    m_levels.shrink_to_fit();
}

bool DiskEntries::Unlisted(std::string_view path) const
{
    // An unreadable "/a" covers "/a/b", but neither "/ab" nor "/a" itself. The top folder is kept
    // as an empty path and so covers each path that starts with '/'.
    for (const std::string& folder : m_unlisted)
        if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/')
            return true;
    return false;
}
