/*
 * Carries out requests on sync sessions: reloading settings, pausing, resuming, removing,
 * watching, and adding single events by path. Handlers that name one session look it up in the
 * registry first and give up if it is unknown. Those that must keep the worker still bracket their
 * changes with pause_worker and resume_worker, and interrupt what it is doing for the selected
 * sessions through an AbortFilter. The entry a handler works on is its own copy, so lasting
 * changes go to the registry through its setters.
 */
#include "client/core/daemon/internal/session-commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "client/core/abort/abort-filter.h"
#include "client/core/daemon/detector.h"
#include "client/core/daemon/internal/daemon-internal.h"
#include "client/core/daemon/internal/driftvale-app.h"
#include "client/core/daemon/internal/entry-filter.h"
#include "client/core/daemon/internal/long-poll-manager.h"
#include "client/core/daemon/internal/syncer.h"
#include "client/core/event-generator/event-generator.h"
#include "client/core/helpers/file-helper.h"
#include "client/core/syncable-path/syncable-path.h"
#include "client/core/working-directory/working-directory.h"
#include "client/eventmgr/event-manager.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "protocol/secret-mask.h"

namespace {

// How long a removal waits for the syncer to abort its pull of the session.
constexpr std::chrono::seconds kReleaseLimit{10};

// A rescan of the whole session.
void RescanSession(uint64_t sess_id, bool merge)
{
    EventManager::getInstance().IssueRescan(sess_id, "/", merge);
}

// "session_id" and "connection_id", as far as the request has them.
AbortFilter Selection(const PObject& request)
{
    // A field missing from the request stays unset in the filter, so a request can name a session,
    // a connection or both.
    AbortFilter filter;
    if (request.hasMember("session_id"))
        filter.SetSession(request["session_id"].asUInt64());
    if (request.hasMember("connection_id"))
        filter.SetConnection(request["connection_id"].asUInt64());
    return filter;
}

bool Selects(const AbortFilter& filter, const Registry::Entry& entry)
{
    // One match is enough, so giving both ids widens the choice: session 5 with connection 2
    // selects session 5 and also the sessions of connection 2.
    return filter.MatchSession(entry.sess_id) || filter.MatchConnection(entry.conn_id);
}

// Deletes the synced content of one top-level folder, children first.
class SyncedContentRemover : public WalkHandler {
public:
    // Only a reference is kept, and Synced uses the entry's database unchecked, so the entry must
    // outlive the walk and have an event_db.
    explicit SyncedContentRemover(const Registry::Entry& entry) : m_entry(entry) {}

    // Once set, this stays set, which is why each top-level folder gets a remover of its own.
    bool kept() const { return m_kept; }

    // The walk must skip nothing: an item passed over would not be counted as kept.
    bool IsIgnored(const DIR_ENTRY&, const ustring&) override { return false; }

    // Returns 0 even when something stays, so that the walk goes on to the rest. The walk has to
    // be children first, since rmdir succeeds only on a folder that has already been emptied.
    int Handle(const DIR_ENTRY& entry, const ustring& path) override
    {
        if (entry.type == FT_DIR) {
            // Not empty: something below it stays, and is counted there.
            if (::rmdir(path.c_str()) != 0)
                m_kept = true;
            return 0;
        }
        // The tests run left to right, so unlink is reached only for a plain file that Synced has
        // vouched for. Other kinds of item, unsynced files and failed deletions are all counted as
        // kept.
        if (entry.type != FT_FILE || !Synced(path) || ::unlink(path.c_str()) != 0)
            m_kept = true;
        return 0;
    }

    int HandleUnreadable(const ustring&) override
    {
        m_kept = true;
        return 0;
    }

private:
    bool Synced(const ustring& path) const
    {
        // The database names files relative to the sync folder: with a local path of "/data/sync",
        // "/data/sync/a/b.txt" becomes "/a/b.txt".
        const ustring rel = path.str().substr(m_entry.local_path.str().size());
        DBFileInfo record;
        // A file without a record, or one changed since it was recorded, may exist nowhere else,
        // so it is not deleted.
        if (m_entry.event_db->getEventInfo(rel, record) != 1 || !record.IsFile())
            return false;
        return !FileHelper::LocallyModified(rel, m_entry.isMSDOS, m_entry.force_hash_check_list.get(), path,
                                            record);
    }

    const Registry::Entry& m_entry;
    bool m_kept = false;
};

} // namespace

// Returns how many top-level folders still hold something afterwards. It is 0 as well when there
// is no database to prove what is synced, or when the sync folder can't be read; in both cases
// nothing is deleted. Files directly in the sync folder are not touched.
int RemoveSyncedSubfolders(const Registry::Entry& entry)
{
    if (!entry.event_db)
        return 0;
    DIR_HANDLE dir;
    if (FSOpenDir(entry.local_path, 0, dir) != 0) {
        LOG_WARNING(kComponent, "folders under %s are kept: it cannot be read", entry.local_path.c_str());
        return 0;
    }
    std::vector<ustring> folders;
    DIR_ENTRY item;
    // The names are gathered and the directory closed before anything is deleted, so the removals
    // can't disturb the reading. The working directory is left out because it holds the client's
    // own data, such as the recycle bin.
    while (FSReadDir(dir, item) == 1) {
        if (item.type == FT_DIR && item.name != "." && item.name != ".." &&
            item.name != kWorkingDirectoryName)
            folders.push_back(entry.local_path + "/" + item.name);
    }
    FSCloseDir(dir);
    int kept = 0;
    for (const ustring& folder : folders) {
        SyncedContentRemover remover(entry);
        FileHelper::Walk(folder, remover, FileHelper::WALK_CHILDREN_FIRST, nullptr);
        if (remover.kept()) {
            LOG_WARNING(kComponent, "'%s' keeps what is not synced below it; the session no longer syncs it",
                        folder.c_str());
            ++kept;
        }
    }
    return kept;
}

void DriftvaleApp::reload_session(const PObject& request, PObject& reply)
{
    if (!request.hasMember("session_id")) {
        LOG_ERROR(kComponent, "Invalid parameter.");
        reply["error"] = "Invalid parameter";
        return;
    }
    const uint64_t sess_id = request["session_id"].asUInt64();
    Registry::Entry entry;
    if (Registry::getInstance().Find(sess_id, entry) == 0) {
        LOG_ERROR(kComponent, "invalid session %llu, stop reload", Id(sess_id));
        reply["error"] = "Invalid session.";
        return;
    }
    LOG_INFO(kComponent, "session #%llu is reloaded, info = %s", Id(sess_id),
             MaskSecrets(request).toString().c_str());
    // Fields are optional, and one that is missing leaves its setting alone.
    if (request.hasMember("read_only"))
        change_permission(entry, request["read_only"].asBool());
    if (request.hasMember("do_reload_filter") && request["do_reload_filter"].asBool()) {
        LOG_INFO(kComponent, "reload_session with reload_filter");
        // A failed reload leaves its error in the reply but doesn't stop the steps after it: the
        // recursive change, the interrupt and the pull still happen.
        reload_filter(entry, reply);
    }
    if (request.hasMember("recursive"))
        change_recursive(entry, request["recursive"].asBool());
    // A "perm_mode" is not applied: the session keeps the permission mode
    // of its set-up. Each change above is stored field by field, so the
    // entry is not stored whole, which would undo a concurrent change.
    AbortFilter filter;
    // The worker is interrupted after the settings are stored, so that what it takes up next for
    // this session runs under the new ones. The pull then fetches what those settings now let in.
    filter.SetSession(sess_id);
    interrupt_worker(filter);
    syncer()->AddPullEventJob(sess_id);
}

void DriftvaleApp::change_permission(Registry::Entry& entry, bool read_only)
{
    // A request that repeats the current mode ends here, which spares a rescan of the whole
    // session.
    if (entry.read_only == read_only)
        return;
    LOG_INFO(kComponent, "chaning permission sync of session %llu to %s", Id(entry.sess_id),
             read_only ? "read only" : "read write");
    entry.read_only = read_only;
    Registry::getInstance().SetReadOnly(entry.sess_id, read_only);
    // What was held back while read-only goes up now.
    if (!read_only)
        RescanSession(entry.sess_id, true);
}

void DriftvaleApp::reload_filter(Registry::Entry& entry, PObject& reply)
{
    const unsigned long long id = entry.sess_id;
    // The three lists are written through their pointers further down, so all of them must exist
    // before any file is read.
    if (!entry.black_list || !entry.white_list || !entry.force_hash_check_list || !entry.event_db) {
        LOG_ERROR(kComponent, "session %llu has no lists to reload", id);
        reply["error"] = "Failed to replace filter";
        return;
    }
    // Loading empties a list first: each file is read into a list of its
    // own, and the session's lists take the new rules only once all three
    // have loaded, so a bad file leaves every rule as it was.
    const ustring conf = entry.config_path + "/conf";
    BlackList2 black_list;
    WhiteListCpp white_list;
    ForceHashCheckListCpp force_hash;
    if (black_list.Load(conf + "/blacklist.filter") < 0) {
        LOG_ERROR(kComponent, "failed to reload black list filter for sesion %llu", id);
        reply["error"] = "Failed to load black list.";
        return;
    }
    if (white_list.Load(conf + "/whitelist.filter") < 0) {
        LOG_ERROR(kComponent, "failed to reload white list filter for sesion %llu", id);
        reply["error"] = "Failed to load white list.";
        return;
    }
    if (force_hash.Load(conf + "/force-hash-check-list.filter") < 0) {
        LOG_ERROR(kComponent, "failed to reload force hash check list filter for sesion %llu", id);
        reply["error"] = "Failed to load force hash check list.";
        return;
    }
    *entry.black_list = black_list;
    // The rules are exchanged inside the existing lists instead of pointing this entry at new
    // ones. The entry is a local copy, and other holders of the same lists would not notice a
    // changed pointer.
    entry.white_list->Swap(white_list);
    entry.force_hash_check_list->Swap(force_hash);

    LOG_INFO(kComponent, "Reload session (%llu)", id);
    if (ReplaceEntryFilter(entry) < 0) {
        LOG_ERROR(kComponent, "failed to replace filter for session (%llu)", id);
        reply["error"] = "Failed to replace filter";
    }
}

// Switching on resets the sync id so that the deep changes are pulled from the start. Switching
// off removes the synced subfolders from the disk and then their records. The caller's entry is
// updated along with the registry, so both agree for the rest of the request.
void DriftvaleApp::change_recursive(Registry::Entry& entry, bool recursive)
{
    if (!entry.recursive && recursive) {
        LOG_INFO(kComponent, "switch to recursive");
        entry.recursive = true;
        Registry::getInstance().SetRecursive(entry.sess_id, true);
        // The deep changes were never pulled: the next pull starts over.
        if (entry.event_db)
            entry.event_db->setSyncId(0);
    } else if (entry.recursive && !recursive) {
        LOG_INFO(kComponent, "switch to non-recursive");
        entry.recursive = false;
        Registry::getInstance().SetRecursive(entry.sess_id, false);
        // The records decide what is synced: clear the disk before them.
        RemoveSyncedSubfolders(entry);
        if (entry.event_db)
            entry.event_db->rmAllFolders();
    }
    // Reached even when the setting did not change, so a request that carries "recursive" leads to
    // a rescan in any case.
    RescanSession(entry.sess_id, true);
}

void DriftvaleApp::remove_session(const PObject& request, PObject& reply)
{
    const uint64_t sess_id = request["session_id"].asUInt64();
    AbortFilter filter;
    filter.SetSession(sess_id);
    LOG_INFO(kComponent, "session #%llu is removed", Id(sess_id));
    // The worker stays paused until the removals are done, so it can't start on a session that is
    // half taken apart.
    pause_worker();
    interrupt_worker(filter);
    if (sess_id == 0) {
        Registry::Entry first;
        // Session id 0 asks for all sessions. The search starts from 0 each time because
        // remove_one_session has just cleared the one found before, so the loop ends when the
        // registry is empty.
        while (Registry::getInstance().FindNext(0, first) == 1)
            remove_one_session(first.sess_id, reply);
    } else {
        remove_one_session(sess_id, reply);
    }
    resume_worker();
}

void DriftvaleApp::remove_one_session(uint64_t sess_id, PObject& reply)
{
    LOG_INFO(kComponent, "remove_one_session '%llu'.", Id(sess_id));
    Registry::Entry entry;
    if (Registry::getInstance().Find(sess_id, entry) == 0) {
        LOG_ERROR(kComponent, "invalid session %llu, stop remove", Id(sess_id));
        reply["error"] = "Invalid session.";
        return;
    }
    // The desktop client may reset the session's databases once this is
    // answered, so the syncer must have let go of its copy by then; the
    // session goes either way.
    Syncer* const pulls = syncer();
    // Without a syncer there is no copy to let go of, which counts as released. Otherwise this
    // blocks for up to kReleaseLimit, before the session is taken out of the registry.
    const bool released = pulls == nullptr || pulls->Release(sess_id, kReleaseLimit);
    Registry::getInstance().Clear(sess_id);
    detector()->RemoveWatch(sess_id);
    EventManager::getInstance().ClearSessionEventPool(sess_id);
    // The connection id comes from the copy made above, since the registry no longer has the
    // session. The session id must not be 0 here, because the manager would then end the poller of
    // the whole connection.
    LongPollManager::GetInstance().Remove(entry.conn_id, sess_id);
    // The error tells the caller that its databases may still be in use, not that the session is
    // still registered.
    if (!released) {
        reply["error"] = "Session is still in use.";
        return;
    }
    LOG_INFO(kComponent, "session '%llu' is removed.", Id(sess_id));
}

void DriftvaleApp::pause_session(const PObject& request, PObject&)
{
    const AbortFilter filter = Selection(request);
    // Paused before the interrupt: a running worker could otherwise take up new work of a selected
    // session before SetPause marks it below.
    pause_worker();
    interrupt_worker(filter);
    std::vector<Registry::Entry> entries;
    Registry::getInstance().GetAll(entries);
    for (const Registry::Entry& entry : entries) {
        // The long poller reads this mark when it next builds its list, and leaves the session out
        // from then on.
        if (Selects(filter, entry))
            Registry::getInstance().SetPause(entry.sess_id, true);
    }
    resume_worker();
}

void DriftvaleApp::resume_session(const PObject& request, PObject&)
{
    const AbortFilter filter = Selection(request);
    std::vector<Registry::Entry> entries;
    Registry::getInstance().GetAll(entries);
    for (const Registry::Entry& entry : entries) {
        if (!Selects(filter, entry))
            continue;
        // The mark is lifted before the pull is queued, so the job can't find its session still
        // paused. The pull then catches up on what the server changed in the meantime.
        Registry::getInstance().SetPause(entry.sess_id, false);
        syncer()->AddPullEventJob(entry.sess_id);
    }
}

void DriftvaleApp::add_watch_session(const PObject& request, PObject& reply)
{
    const uint64_t sess_id = request["session_id"].asUInt64();
    const bool merge = request["merge_mode"].asBool();
    Registry::Entry entry;
    if (Registry::getInstance().Find(sess_id, entry) == 0) {
        LOG_ERROR(kComponent, "invalid session %llu, stop add watch", Id(sess_id));
        reply["error"] = "Invalid session.";
        return;
    }
    AbortFilter filter;
    filter.SetSession(sess_id);
    pause_worker();
    interrupt_worker(filter);
    // The watch comes before the rescan, so a change made during the scan is caught by the watch.
    // The other way round, a change between the two would go unseen.
    detector()->AddWatch(entry.local_path, sess_id);
    RescanSession(sess_id, merge);
    LOG_INFO(kComponent, "session '%llu' is add watch success.", Id(sess_id));
    resume_worker();
}

void DriftvaleApp::remove_watch_session(const PObject& request, PObject& reply)
{
    const uint64_t sess_id = request["session_id"].asUInt64();
    Registry::Entry entry;
    if (Registry::getInstance().Find(sess_id, entry) == 0) {
        LOG_ERROR(kComponent, "invalid session %llu, stop remove watch", Id(sess_id));
        reply["error"] = "Invalid session.";
        return;
    }
    AbortFilter filter;
    filter.SetSession(sess_id);
    LOG_INFO(kComponent, "session #%llu is remove_watched", Id(sess_id));
    pause_worker();
    interrupt_worker(filter);
    // Only the watching of the local folder ends here; the session stays in the registry and can
    // be given a watch again.
    detector()->RemoveWatch(sess_id);
    LOG_INFO(kComponent, "session '%llu' is removed watch.", Id(sess_id));
    resume_worker();
}

void DriftvaleApp::add_event(const PObject& request, PObject&)
{
    const uint64_t sess_id = request["session_id"].asUInt64();
    const ustring type = request["type"].asString();
    const ustring path = request["path"].asString();
    // Taken from the request instead of the disk, where a removed item may no longer be found.
    const bool is_dir = request["is_dir"].asBool();
    Registry::Entry entry;
    if (Registry::getInstance().Find(sess_id, entry) == 0) {
        LOG_ERROR(kComponent, "invalid session id %llu", Id(sess_id));
        return;
    }
    // Types other than "upload" and "remove" are dropped without a log line, and the reply is left
    // untouched on each path through this handler.
    const bool upload = type == "upload";
    if (!upload && type != "remove")
        return;
    // The path is joined to the sync folder by whoever takes the event.
    if (!IsSyncablePath(path)) {
        LOG_WARNING(kComponent, "add_event: path '%s' of session %llu is refused", path.c_str(), Id(sess_id));
        return;
    }
    if (upload) {
        LOG_INFO(kComponent, "add upload event '%s'", path.c_str());
        PushUploadEvent(entry, path, is_dir);
    } else {
        LOG_INFO(kComponent, "add remove event '%s'", path.c_str());
        PushLocalRemoveEvent(entry, path, is_dir);
    }
}
