#include "client/core/handlers/internal/rescan-handler.h"

#include <optional>
#include <vector>

#include "client/core/context/event-context.h"
#include "client/core/event-generator/event-generator.h"
#include "client/core/event-helper/event-helper.h"
#include "client/core/handlers/internal/local-folder.h"
#include "client/core/handlers/internal/walk-entry-filter.h"
#include "client/core/helpers/file-helper.h"
#include "client/eventdb/recorded-entries.h"
#include "include/error-code.h"
#include "lib/filterlist/black-list2.h"
#include "lib/log/logger.h"

namespace {

const ustring kComp("worker_debug");

// Fills the disk list with the tree below the rescanned folder, paths
// relative to it, and notes the folders whose listing is missing or partial.
class FileListBuilder : public WalkHandler {
public:
    FileListBuilder(FileList& list, const Registry::Entry& entry, size_t root_len, size_t watch_root_len,
                    int worker_id)
        : list(&list), reg(entry), filter(reg, watch_root_len, "rescan"), root_len(root_len),
          worker_id(worker_id), debug(Logger::IsEnabled(Logger::L_DEBUG, kComp))
    {
    }

    bool IsIgnored(const DIR_ENTRY& entry, const ustring& full_path) override
    {
        return filter.IsIgnored(entry, full_path);
    }

    int Handle(const DIR_ENTRY& entry, const ustring& full_path) override
    {
        // The end of the full path, not a copy of it: a large tree would
        // pay an allocation per entry.
        const char* const rel = RelativeText(full_path);
        FileHelper::GetAttribute(entry, attr);
        if (entry.type != FT_DIR) {
            list->AddFile(rel, attr);
            if (debug)
                LOG_DEBUG(kComp, "Worker (%d): Local list add file '%s'. %s", worker_id, rel,
                          attr.toString().c_str());
            return 1;
        }
        if (list->AddDirectory(rel, attr) < 0) {
            LOG_DEBUG(kComp, "Worker (%d): Local list fail to add directory '%s'.", worker_id, rel);
            return 0;
        }
        if (debug)
            LOG_DEBUG(kComp, "Worker (%d): Local list add directory '%s'. %s", worker_id, rel,
                      attr.toString().c_str());
        return 1;
    }

    int HandleUnreadable(const ustring& full_path) override
    {
        unreadable.push_back(Relative(full_path));
        return 0;
    }

    // Relative to the rescanned folder, "/" for the folder itself.
    const std::vector<ustring>& Unreadable() const { return unreadable; }

private:
    const char* RelativeText(const ustring& full_path) const
    {
        return full_path.length() <= root_len ? "/" : full_path.c_str() + root_len;
    }

    ustring Relative(const ustring& full_path) const { return ustring(RelativeText(full_path)); }

    FileList* list;
    // Keeps the session's rule objects alive for the walk.
    Registry::Entry reg;
    WalkEntryFilter filter;
    const size_t root_len;
    const int worker_id;
    const bool debug;
    std::vector<ustring> unreadable;
    // Each entry's mtime and size; a walk gives no ACL hash, so one object
    // serves every entry.
    FileList::Attribute attr;
};

// The recorded entries below a folder that could not be read, entered in
// the disk list as they were recorded: the diff then finds nothing gone
// there, and what was listed before the failure keeps its disk values.
void KeepRecorded(FileEventDB& db, const ustring& folder, const ustring& rel, FileList& disk_list)
{
    StringBuffer names;
    FileList recorded(names);
    db.getFileList(&recorded, folder);
    for (auto it = recorded.rbegin(); it != recorded.rend(); ++it) {
        if (it->path.empty())
            continue;
        const ustring path = rel + it->path;
        if (it->is_dir())
            disk_list.AddDirectory(path.c_str(), it->attr);
        else
            disk_list.AddFile(path.c_str(), it->attr);
    }
}

} // namespace

int RescanHandler::Handle()
{
    EventContext& ctx = GetContext();
    Registry::Entry& entry = ctx.GetEntry();
    const Event& event = ctx.GetEvent();
    const ustring path = ctx.GetPath();
    const ustring full_path = ctx.GetFullPath();
    const bool merge = (event.m_mode & Event::F_MERGE) != 0;
    const bool is_dir = (event.m_mode & Event::F_DIR) != 0;
    const int* abort_flag = GetAbortFlag();
    LOG_INFO(kComp, "Worker (%d): Rescan directory '%s'.", GetWorkerId(), full_path.c_str());
    // Only a stop of the worker ends a rescan: a session abort would leave
    // the tree out of step until the next one.
    SetAbortable(false);

    const int root = LocalFolder::CheckSessionRoot(entry);
    if (root != 0) {
        if (root == ERR_IO)
            LOG_WARNING(kComp, "Worker (%d): Rescan of '%s' skipped: the sync folder cannot be examined.",
                        GetWorkerId(), full_path.c_str());
        else
            LocalFolder::ReportLostRoot(entry, root, abort_flag);
        return ERR_OK;
    }
    const LocalFolder::Found state = LocalFolder::State(ctx.GetLocalWatch(), path);
    if (state == LocalFolder::Found::kUnknown) {
        LOG_WARNING(kComp, "Worker (%d): Rescan of '%s' skipped: it cannot be examined.", GetWorkerId(),
                    full_path.c_str());
        return ERR_OK;
    }

    StringBuffer names;
    FileList disk_list(names);
    FileListBuilder builder(disk_list, entry, full_path.length(), ctx.GetLocalWatch().length(),
                            GetWorkerId());
    int flags = FileHelper::WALK_STAT;
    if (entry.isMSDOS)
        flags |= FileHelper::WALK_EVEN_MTIME;
    if (entry.black_list && ctx.GetBlackList().TestDirectoryPath(path) != 0) {
        LOG_INFO(kComp, "Rescan root path '%s' is filtered.", full_path.c_str());
    } else if (state == LocalFolder::Found::kFolder &&
               FileHelper::Walk(full_path, builder, flags, abort_flag) < 0) {
        LOG_NOTE(kComp, "Worker (%d): Interrupted while rescaning '%s'.", GetWorkerId(), full_path.c_str());
        return ERR_OK;
    }
    // The session's folder may have gone during the walk, which then saw
    // only part of the tree.
    const int after = LocalFolder::CheckSessionRoot(entry);
    if (after != 0) {
        if (after != ERR_IO)
            LocalFolder::ReportLostRoot(entry, after, abort_flag);
        return ERR_OK;
    }

    EntryEventQueue queue(entry);
    if (state == LocalFolder::Found::kGone) {
        if (!merge) {
            queue.PushLocalRemoveEvent(path, is_dir);
            return ERR_OK;
        }
        if (!queue.HasPendingLocalRemoval(path))
            queue.PushDownloadEvent(path, is_dir);
    }
    const ustring prefix = path == "/" ? ustring() : path;
    for (const ustring& rel : builder.Unreadable()) {
        if (rel == "/") {
            LOG_WARNING(kComp, "Worker (%d): Rescan of '%s' skipped: it cannot be read.", GetWorkerId(),
                        full_path.c_str());
            return ERR_OK;
        }
        LOG_WARNING(kComp, "Worker (%d): Rescan keeps the records below '%s': it cannot be read.",
                    GetWorkerId(), (prefix + rel).c_str());
        if (entry.event_db)
            KeepRecorded(*entry.event_db, prefix + rel, rel, disk_list);
    }
    // The recorded side is read as it is compared, never held whole beside
    // the disk's.
    FileListStream disk(disk_list);
    FileList no_records(names);
    FileListStream none(no_records);
    std::optional<RecordedEntries> recorded;
    if (entry.event_db)
        recorded.emplace(*entry.event_db, path);
    EventHelper::Session session{&queue, entry.black_list.get(), entry.event_db.get()};
    if (EventHelper::GenerateEventByDiff(session, path, disk,
                                         recorded ? static_cast<EntryStream&>(*recorded) : none, merge,
                                         abort_flag) < 0)
        LOG_NOTE(kComp, "Worker (%d): Rescan of '%s' interrupted or its records unreadable: nothing queued.",
                 GetWorkerId(), full_path.c_str());
    return ERR_OK;
}

bool RescanHandler::FilterEvent()
{
    return (GetContext().GetEvent().m_mode & Event::F_RESCAN) != 0;
}
