/*
 * Sorts the contents of a folder removed on the server into what must stay on disk and what may be
 * moved away. Run walks the tree, and the walk calls back Handle and HandleUnreadable, which
 * collect entries; Run then derives the kept and movable lists from them.
 */
#include "client/core/handlers/internal/removed-folder-survey.h"

#include <map>
#include <set>
#include <string>

#include "client/core/handlers/internal/handlers-internal.h"
#include "client/eventdb/file-event-db.h"
#include "lib/log/logger.h"

namespace {

std::string ParentOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

} // namespace

RemovedFolderSurvey::RemovedFolderSurvey(FileEventDB& db, ForceHashCheckListCpp* force_hash, bool is_msdos,
                                         const ustring& folder, const ustring& full_path)
    : db(db), force_hash(force_hash), is_msdos(is_msdos), folder(folder), full_path(full_path)
{
}

int RemovedFolderSurvey::Run(const int* abort)
{
    abort_flag = abort;
    entries.clear();
    unreadable.clear();
    kept.clear();
    movable.clear();
    const int flags = FileHelper::WALK_STAT | (is_msdos ? FileHelper::WALK_EVEN_MTIME : 0);
    // A failed walk leaves both result lists empty, and the caller must move nothing on -1.
    if (FileHelper::Walk(full_path, *this, flags, abort_flag) < 0)
        return -1;

    // Every folder on the way to something that stays, stays too.
    const std::string top = folder.str();
    std::set<std::string> staying;
    // Climbs until it meets the top folder or a path already in the set, whose parents are then in
    // it too. With top "/a", keeping "/a/b/c" adds "/a/b/c" and "/a/b".
    auto keep_with_parents = [&](std::string path) {
        while (path.size() > top.size() && staying.insert(path).second)
            path = ParentOf(path);
    };
    for (const Entry& e : entries)
        if (e.keep)
            keep_with_parents(e.path.str());
    for (const ustring& path : unreadable)
        keep_with_parents(path.str());
    // An unreadable top folder adds nothing to staying, so unreadable is tested as well.
    if (staying.empty() && unreadable.empty())
        return 0;
    staying.insert(top);

    std::map<std::string, bool> is_dir{{top, true}};
    for (const Entry& e : entries)
        is_dir[e.path.str()] = e.is_dir;
    for (const std::string& path : staying)
        kept.push_back({ustring(path), is_dir.count(path) == 0 || is_dir[path]});
    // Lists just the uppermost entries that can go: if "/a/b" stays, "/a/d" is listed but "/a/d/x"
    // is not, as it moves along with its parent.
    for (const Entry& e : entries)
        if (staying.count(e.path.str()) == 0 && staying.count(ParentOf(e.path.str())) != 0)
            movable.push_back({e.path, e.is_dir});
    return 0;
}

bool RemovedFolderSurvey::IsIgnored(const DIR_ENTRY&, const ustring&)
{
    // Skipping an entry here would let it be moved away unseen with its folder.
    return false;
}

int RemovedFolderSurvey::Handle(const DIR_ENTRY& entry, const ustring& full)
{
    const ustring path = RelativePath(full);
    const bool keep = Differs(entry, path, full);
    if (keep)
        LOG_INFO(kComp, "Removed folder keeps '%s': unknown or changed since the last sync.", full.c_str());
    entries.push_back({path, entry.type == FT_DIR, keep});
    return 0;
}

int RemovedFolderSurvey::HandleUnreadable(const ustring& full)
{
    LOG_WARNING(kComp, "Removed folder keeps '%s': it cannot be read.", full.c_str());
    unreadable.push_back(full == full_path ? folder : RelativePath(full));
    return 0;
}

ustring RemovedFolderSurvey::RelativePath(const ustring& full) const
{
    // With folder "/a" and full_path "/s/a", "/s/a/b" becomes "/a/b".
    return folder + full.substr(full_path.length(), -1);
}

bool RemovedFolderSurvey::Differs(const DIR_ENTRY& entry, const ustring& path, const ustring& full)
{
    DBFileInfo record;
    // Without a record carrying a sync ID, nothing shows the server ever had this entry, so it
    // stays.
    if (db.getEventInfo(path, record) != 1 || record.syncID == 0)
        return true;
    switch (entry.type) {
    case FT_DIR:
        return record.fileType != 1;
    case FT_FILE:
        return FileHelper::ContentChanged(path, is_msdos, force_hash, full, record, abort_flag);
    default:
        // Links and special files are never synchronised: not ours to take.
        return true;
    }
}
