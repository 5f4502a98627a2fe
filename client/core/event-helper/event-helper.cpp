#include "client/core/event-helper/event-helper.h"

#include <vector>

#include "client/core/session-queue/session-event-queue.h"
#include "client/event/event.h"
#include "client/eventdb/file-event-db.h"
#include "lib/filterlist/black-list2.h"
#include "lib/log/logger.h"

namespace {

const ustring kComp("worker_debug");

struct EventRecord {
    // MISSING: only the database has it, until the black list is asked;
    // FILTERED: the black list explains it, nothing is queued.
    enum event_type { UPLOAD_LOCAL, REMOVE_REMOTE, DOWNLOAD_REMOTE, MISSING, FILTERED };

    ustring path;
    bool is_dir;
    event_type type;
};

// Collects the differences; nothing reaches the pools before both walks
// are complete, so an interrupted diff queues no part of its result.
class Diff {
public:
    Diff(EventHelper::Session& session, const ustring& root, bool do_merge, const int* abort_flag)
        : m_session(session), m_prefix(root == "/" ? ustring() : root), m_merge(do_merge),
          m_abort(abort_flag), m_debug(Logger::IsEnabled(Logger::L_DEBUG, kComp))
    {
    }

    int Run(EntryStream& fs, EntryStream& db)
    {
        const int rc = Compare(fs, db);
        fs.Close();
        db.Close();
        if (rc < 0 || fs.Failed() || db.Failed())
            return -1;
        // The black list is asked only now, both streams closed: it may
        // write to the database, which no page of the recorded stream is
        // then being read from, and a diff that fails writes nothing.
        for (EventRecord& record : m_records)
            if (record.type == EventRecord::MISSING)
                record.type = EventHelper::TestFilteredDeleteEvent(m_session, record.path, record.is_dir) == 1
                                  ? EventRecord::FILTERED
                              : m_merge ? EventRecord::DOWNLOAD_REMOTE
                                        : EventRecord::REMOVE_REMOTE;
        Queue();
        return 0;
    }

private:
    int Compare(EntryStream& fs, EntryStream& db)
    {
        for (;;) {
            const FileList::Entry* disk = fs.Current();
            const FileList::Entry* recorded = db.Current();
            if (disk == nullptr && recorded == nullptr)
                return 0;
            if (Aborted())
                return -1;
            const int order = disk == nullptr ? -1
                              : recorded == nullptr
                                  ? 1
                                  : EventHelper::CompareInWalkOrder(disk->path, recorded->path);
            if (order > 0) {
                Record(disk->path, disk->is_dir(), EventRecord::UPLOAD_LOCAL);
                fs.Next();
            } else if (order < 0) {
                // Below a folder the disk side could not list, a record
                // stands as it is.
                if (!fs.Unlisted(recorded->path.view()))
                    Record(recorded->path, recorded->is_dir(), EventRecord::MISSING);
                db.Next();
            } else {
                Both(*disk, *recorded);
                fs.Next();
                db.Next();
            }
        }
    }

    bool Aborted() const { return m_abort != nullptr && *m_abort != 0; }

    void Record(const ustring& path, bool is_dir, EventRecord::event_type type)
    {
        m_records.push_back(EventRecord{m_prefix + path, is_dir, type});
    }

    void Both(const FileList::Entry& fs, const FileList::Entry& db)
    {
        if (fs.is_dir() != db.is_dir()) {
            Record(fs.path, fs.is_dir(), EventRecord::UPLOAD_LOCAL);
            if (m_merge)
                Record(db.path, db.is_dir(), EventRecord::DOWNLOAD_REMOTE);
            return;
        }
        if (fs.is_file() && fs.attr != db.attr) {
            if (m_debug)
                LOG_DEBUG(kComp, "GenerateEventByDiff: '%s' is locally modified (fs: %s, db: %s)",
                          fs.path.c_str(), fs.attr.toString().c_str(), db.attr.toString().c_str());
            Record(fs.path, false, EventRecord::UPLOAD_LOCAL);
            return;
        }
        if (m_debug)
            LOG_DEBUG(kComp, "GenerateEventByDiff: skipping: %s.", fs.path.c_str());
    }

    // Newest first: a folder is found after its contents, so it is queued
    // before them, and siblings go in ascending order.
    void Queue()
    {
        SessionEventQueue& queue = *m_session.queue;
        for (auto it = m_records.rbegin(); it != m_records.rend(); ++it) {
            switch (it->type) {
            case EventRecord::UPLOAD_LOCAL:
                queue.PushUploadEvent(it->path, it->is_dir);
                break;
            case EventRecord::REMOVE_REMOTE:
                queue.PushLocalRemoveEvent(it->path, it->is_dir);
                break;
            case EventRecord::MISSING:
            case EventRecord::FILTERED:
                break;
            case EventRecord::DOWNLOAD_REMOTE:
                // Asked at the last moment: a rename or removal seen while
                // the diff ran took the path away as well.
                if (queue.HasPendingLocalRemoval(it->path)) {
                    LOG_INFO(kComp, "GenerateEventByDiff: '%s' is being removed locally, not downloaded.",
                             it->path.c_str());
                    break;
                }
                queue.PushDownloadEvent(it->path, it->is_dir);
                break;
            }
        }
    }

    EventHelper::Session& m_session;
    const ustring m_prefix;
    const bool m_merge;
    const int* m_abort;
    const bool m_debug;
    std::vector<EventRecord> m_records;
};

} // namespace

int EventHelper::CompareInWalkOrder(const ustring& a, const ustring& b)
{
    return a.view().compare(b.view());
}

int EventHelper::GenerateEventByDiff(Session& session, const ustring& root, EntryStream& fs, EntryStream& db,
                                     bool do_merge, const int* abort_flag)
{
    return Diff(session, root, do_merge, abort_flag).Run(fs, db);
}

int EventHelper::GenerateEventByDiff(Session& session, const ustring& root, const FileList& fs_list,
                                     const FileList& db_list, bool do_merge, const int* abort_flag)
{
    FileListStream fs(fs_list);
    FileListStream db(db_list);
    return GenerateEventByDiff(session, root, fs, db, do_merge, abort_flag);
}

int EventHelper::TestFilteredDeleteEvent(Session& session, const ustring& path, bool isDir)
{
    if (session.black_list == nullptr)
        return 0;
    const int code =
        isDir ? session.black_list->TestDirectoryPath(path) : session.black_list->TestFilePath(path);
    if (code == 0)
        return 0;
    if (FileEventDB::IsValidFilterType(code)) {
        Event removal;
        removal.m_type = Event::EV_REMOVE;
        removal.m_path = path;
        removal.m_mode = isDir ? static_cast<uint32_t>(Event::F_DIR) : 0u;
        if (session.event_db != nullptr)
            session.event_db->setLocalFilteredEvent(
                FileEventDB::ToFilteredEvent(removal, FilteredEvent::FILTERED_SELECTIVE_SYNC));
        LOG_DEBUG(kComp, "TestFilteredDeleteEvent: filter '%s'. (blocked: %d)", path.c_str(), code);
    }
    return 1;
}
