/*
 * Registers a sync session and prepares the files it works with. add_session checks a request,
 * fills in defaults and hands a flat info object to create_registry_entry, which first quiets the
 * session if it is already registered. set_up_registry_entry then builds the folders, opens the
 * event database, loads the filters and only at the end stores the finished entry in the registry.
 * The syncer and the long poll are told last, since they are given little more than the session
 * id. Failures travel back as -1 and become one error text in the reply; the cause stands in the
 * log.
 */
#include <chrono>
#include <sys/stat.h>

#include <memory>
#include <vector>

#include "client/core/abort/abort-filter.h"
#include "client/core/daemon-services/registry.h"
#include "client/core/daemon/detector.h"
#include "client/core/daemon/internal/daemon-internal.h"
#include "client/core/daemon/internal/driftvale-app.h"
#include "client/core/daemon/internal/long-poll-manager.h"
#include "client/core/daemon/internal/recycle-cleaner.h"
#include "client/core/daemon/internal/syncer.h"
#include "client/core/working-directory/working-directory.h"
#include "client/eventdb/file-event-db.h"
#include "lib/filestatus/file-status-db.h"
#include "lib/filterlist/profile-manager.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "lib/policy/policy.h"
#include "protocol/secret-mask.h"

namespace {

// How long the first record of a group waits for its commit at most, and
// how many records a group holds.
constexpr std::chrono::milliseconds kRecordGroupAge(200);
constexpr size_t kRecordGroupLimit = 512;
// The session's folders hold its databases, received files and deleted
// items: private to the user.
constexpr unsigned kPrivateFolderMode = 0700;

// Succeeds only when the call returns 0 and the path then really is a directory, so callers can
// put files below it without a check of their own.
int MakePrivateFolder(const ustring& path)
{
    return FSMKDirP(path, nullptr, false, kPrivateFolderMode) == 0 && DriftvaleApp::is_dir(path) ? 0 : -1;
}

// Removes everything in the working directory but a recycle bin that is a
// folder of its own; a working directory that is no folder goes whole.
// Both stay private.
void EmptyWorkingDirectory(const ustring& working)
{
    DIR_HANDLE dir;
    // The open fails for a missing path as well as for a plain file. The result of the removal is
    // not looked at, because create_session_environment makes the folder next and reports it if
    // that cannot be done.
    if (FSOpenTreeDir(working, 0, dir) != 0) {
        FSRemove(working);
        return;
    }
    ::fchmod(::dirfd(dir.dp.get()), kPrivateFolderMode);
    DIR_ENTRY item;
    while (FSReadDir(dir, item) == 1) {
        // These two entries name the working directory itself and its parent, the user's sync
        // folder. Without the skip, the removal below would be aimed at the user's own files.
        if (item.name == "." || item.name == "..")
            continue;
        const ustring path = working + "/" + item.name;
        // Name and kind must both match. A plain file with the bin's name is removed like the
        // rest, which frees the name for the folder that create_session_environment makes later.
        if (item.name == kRecycleBin && DriftvaleApp::is_dir(path)) {
            ::chmod(path.c_str(), kPrivateFolderMode);
            continue;
        }
        FSRemove(path);
    }
}

// The cast gives the exact type that %llu expects, as uint64_t is a different type on some
// platforms.
unsigned long long Id(const PObject& value)
{
    return static_cast<unsigned long long>(value.asUInt64());
}

// The entries the server keeps from the user show as "no permission" in the
// file manager.
int MarkNoPermission(FileEventDB& db, const ustring& local_path)
{
    std::vector<FilteredEvent> records;
    // Starting at "/" with children included covers the whole session. Only a failure of this read
    // makes the function return -1 and so ends the set-up.
    if (db.getServerFilteredEvent(FilteredEvent::FILTERED_ACL, "/", FileEventDB::FILTER_FLAG_INCLUDE_CHILD,
                                  records) < 0) {
        LOG_ERROR(kComponent, "Failed to dump server filtered event to file status db");
        return -1;
    }
    for (const FilteredEvent& record : records) {
        FileStatusInfo status;
        // Record paths start with "/" and count from the session's root. With local_path
        // "/home/u/Sync", "/a/b" becomes "/home/u/Sync/a/b", while "/" becomes "/home/u/Sync"
        // without a trailing slash.
        status.path = record.path == "/" ? local_path : local_path + record.path;
        status.fileType = record.file_type != 0 ? SFT_DIR1 : SFT_FILE1;
        status.syncStatus = FSTAT_NO_PERM;
        // A row that cannot be written costs one file its mark, not the session its set-up: the
        // loop logs it and goes on.
        if (FileStatusDB::setFileSyncStat(status) != 0) {
            LOG_WARNING(kComponent, "Failed to convert server filtered event [%s] to FileStatusDB",
                        status.path.c_str());
        }
    }
    return 0;
}

} // namespace

void DriftvaleApp::add_session(const PObject& request, PObject& reply)
{
    // A request that lacks one of these is turned down before anything is touched; most of the
    // other members get a default further down.
    for (const char* key : {"connection_id", "session_id", "view_id", "config_path", "sync_folder"}) {
        if (!request.hasMember(key)) {
            LOG_ERROR(kComponent, "Invalid parameters.");
            reply["error"] = "Invalid parameters.";
            return;
        }
    }
    // 0 names every session to the other commands: no session can own it.
    if (request["session_id"].asUInt64() == 0) {
        LOG_ERROR(kComponent, "Invalid parameters: session id 0 is no session's.");
        reply["error"] = "Invalid parameters.";
        return;
    }
    LOG_INFO(kComponent, "session #%llu is added, info = %s", Id(request["session_id"]),
             MaskSecrets(request).toString().c_str());
    PObject info;
    info["conn_id"] = request["connection_id"].asUInt64();
    info["sess_id"] = request["session_id"].asUInt64();
    info["view_id"] = request["view_id"].asUInt64();
    info["config_path"] = request["config_path"].asString();
    info["local_path"] = request["sync_folder"].asString();
    // Without a node of its own the session takes the view's id as its node id.
    info["node_id"] =
        request.hasMember("node_id") ? request["node_id"].asUInt64() : request["view_id"].asUInt64();
    // An absent "recursive" means true, while the && in "sync_mode" and "read_only" below makes an
    // absent member mean false.
    info["recursive"] = request.hasMember("recursive") ? request["recursive"].asBool() : true;
    info["remote_path"] = request.hasMember("remote_path") ? request["remote_path"].asString() : ustring("/");
    info["sync_mode"] = request.hasMember("sync_mode") && request["sync_mode"].asBool();
    info["read_only"] = request.hasMember("read_only") && request["read_only"].asBool();
    info["perm_mode"] =
        request.hasMember("perm_mode") ? request["perm_mode"].asString() : ustring("sync-all");
    info["share_name"] = request["share_name"].asString();
    if (create_registry_entry(info) != 0) {
        LOG_WARNING(kComponent, "session %llu is not added, failed to create registry entry",
                    Id(info["sess_id"]));
        reply["error"] = "Failed to create registry entry.";
    }
}

int DriftvaleApp::create_registry_entry(const PObject& info)
{
    const uint64_t sess_id = info["sess_id"].asUInt64();

    // Set-up empties the working directory, where a registered session's
    // transfers keep their partial files: keep new work off the session and
    // wait until every worker has given its events back. A set-up that fails
    // leaves the registered session as it was, running if it ran.
    Registry::Entry registered;
    // The copy in registered is taken before the pause below, so its pause flag still tells
    // whether the session was running.
    const bool re_add = Registry::getInstance().Find(sess_id, registered) == 1;
    if (re_add) {
        // The pause must come before the interrupt. The other way round, a worker just interrupted
        // could take up new work of this session before the pause holds.
        Registry::getInstance().SetPause(sess_id, true);
        AbortFilter filter;
        filter.SetSession(sess_id);
        interrupt_worker(filter);
    }
    // Only a failure puts the old pause flag back. After a success the registry holds the new
    // entry, which starts out paused, even if the session was running before.
    const int result = set_up_registry_entry(info);
    if (result != 0 && re_add)
        Registry::getInstance().SetPause(sess_id, registered.pause);
    return result;
}

// Each step that returns -1 comes before the entry is stored, so a failed set-up leaves a
// registered entry in the registry as it was. The working directory may have been emptied by then.
// Keep new steps that can fail above that point.
int DriftvaleApp::set_up_registry_entry(const PObject& info)
{
    Registry::Entry entry;
    shared_pointer<FileEventDB> event_db(new FileEventDB());
    // The filters are owned here until all have loaded, so an early return frees them; they move
    // into the entry's shared pointers only at the end.
    auto black_list = std::make_unique<BlackList2>();
    auto profiles = std::make_unique<ProfileSet>();
    auto white_list = std::make_unique<WhiteListCpp>();
    auto force_hash = std::make_unique<ForceHashCheckListCpp>();

    const ustring config_path = info["config_path"].asString();
    const ustring local_path = info["local_path"].asString();
    const ustring remote_path = info["remote_path"].asString();
    const ustring db_folder = config_path + "/db";
    const ustring conf_folder = config_path + "/conf";
    const ustring black_path = conf_folder + "/blacklist.filter";
    const ustring white_path = conf_folder + "/whitelist.filter";
    const ustring force_hash_path = conf_folder + "/force-hash-check-list.filter";
    const uint64_t sess_id = info["sess_id"].asUInt64();
    const unsigned long long id = sess_id;

    // This has to run first: making "db/sign" also provides the "db" folder in which the event
    // database is opened next.
    if (create_session_environment(local_path, config_path, sess_id) != 0) {
        LOG_ERROR(kComponent, "Failed to initiailize session environment for sesion %llu", id);
        return -1;
    }
    LOG_DEBUG(kComponent, "session environment of session %llu is done", id);
    if (event_db->initialize(db_folder + "/event-db.sqlite") < 0) {
        LOG_ERROR(kComponent, "Failed to initiailize event database for session %llu", id);
        return -1;
    }
    // The records of a burst of small files share their commits; the
    // workers tell a file synced only once its record is committed.
    event_db->setGroupCommit(kRecordGroupAge, kRecordGroupLimit);
    // Stays 0 unless the tidying sets it, and ends up as the entry's recycle_time. The tidying
    // needs both the open database and the recycle bin made above.
    uint32_t oldest_recycled = 0;
    if (RecycleCleaner::TidyAtSetUp(*event_db, local_path + "/" + kWorkingDirectoryName + "/" + kRecycleBin,
                                    oldest_recycled) < 0) {
        LOG_ERROR(kComponent, "Failed to tidy the recycle bin of session %llu", id);
        return -1;
    }
    if (MarkNoPermission(*event_db, local_path) != 0) {
        LOG_ERROR(kComponent, "convert_server_filtered_to_file_status_db failed");
        return -1;
    }
    if (black_list->Load(black_path) < 0) {
        LOG_ERROR(kComponent, "Failed to load black list filter for session %llu '%s'", id,
                  black_path.c_str());
        return -1;
    }
    // A missing or empty profile folder leaves the session's set empty.
    ProfileManager::LoadProfileSet(event_db->getProfilePath(), *profiles);
    if (white_list->Load(white_path) < 0) {
        LOG_ERROR(kComponent, "Failed to load white list filter for session %llu '%s'", id,
                  white_path.c_str());
        return -1;
    }
    if (force_hash->Load(force_hash_path) < 0) {
        LOG_ERROR(kComponent, "Failed to load force hash check filter for session %llu", id);
        return -1;
    }
    // The watch is asked for before the rescan further down, so a change made while the folder is
    // being walked does not depend on the walk alone.
    detector()->AddWatch(local_path, sess_id);

    entry.conn_id = info["conn_id"].asUInt64();
    entry.sess_id = sess_id;
    entry.view_id = info["view_id"].asUInt64();
    entry.node_id = info["node_id"].asUInt64();
    entry.recursive = info["recursive"].asBool();
    entry.local_path = local_path;
    struct stat root_stat;
    // lstat looks at the path itself and does not follow a symbolic link. Device and inode
    // together identify the root folder; if the call fails, both fields keep the values a new
    // entry has.
    if (::lstat(local_path.c_str(), &root_stat) == 0) {
        entry.root_device = static_cast<uint64_t>(root_stat.st_dev);
        entry.root_inode = static_cast<uint64_t>(root_stat.st_ino);
    }
    entry.remote_path = remote_path;
    entry.config_path = config_path;
    entry.share_name = info["share_name"].asString();
    entry.perm_mode = GetPermissionMode(info["perm_mode"].asString());
    entry.isMSDOS = IsMSDOS(local_path);
    // A new session begins paused, and get_session_status reports it as "pause" until the flag is
    // cleared elsewhere.
    entry.pause = true;
    entry.read_only = info["read_only"].asBool();
    entry.recycle_time = oldest_recycled;
    entry.event_db = event_db;
    entry.black_list = shared_pointer<BlackList2>(std::move(black_list));
    entry.server_black_lists = shared_pointer<ProfileSet>(std::move(profiles));
    entry.white_list = shared_pointer<WhiteListCpp>(std::move(white_list));
    entry.force_hash_check_list = shared_pointer<ForceHashCheckListCpp>(std::move(force_hash));
    // From here on other threads can find the session. The entry must be complete by now, and it
    // must be stored before the calls below, which name the session by its id.
    Registry::getInstance().Set(entry);

    // The second argument is the reverse of sync_mode: a request without "sync_mode" gives false
    // there and so passes true here.
    syncer()->AddRescanEvent(sess_id, !info["sync_mode"].asBool());
    LongPollManager::GetInstance().Register(entry.conn_id, sess_id, syncer());
    syncer()->AddPullEventJob(sess_id);
    LOG_INFO(kComponent, "Folder '%s' is ready (setting: %s)", local_path.c_str(), info.toString().c_str());
    return 0;
}

int DriftvaleApp::create_session_environment(const ustring& local_path, const ustring& config_path, uint64_t)
{
    // Both folders are checked before anything is made or removed, so a wrong path in the request
    // does not lead to a folder being emptied.
    if (!IsValidSyncFolder(local_path)) {
        LOG_ERROR(kComponent, "local watch folder (%s) is not a directory", local_path.c_str());
        return -1;
    }
    if (!is_dir(config_path)) {
        LOG_ERROR(kComponent, "local config folder (%s) is not a directory", config_path.c_str());
        return -1;
    }
    const ustring sign = config_path + "/db/sign";
    if (MakePrivateFolder(sign) != 0) {
        LOG_ERROR(kComponent, "Failed to create signature directory at %s.", sign.c_str());
        return -1;
    }
    const ustring working = local_path + "/" + kWorkingDirectoryName;
    const ustring recycle = working + "/" + kRecycleBin;
    // What an earlier run left there is stale, but for the recycle bin,
    // whose items stay their time across runs.
    EmptyWorkingDirectory(working);
    // The folder may be gone after the emptying, when it was missing or was no folder, so it is
    // made again here, before the bin inside it.
    if (MakePrivateFolder(working) != 0) {
        LOG_ERROR(kComponent, "Failed to create working directory at %s.", working.c_str());
        return -1;
    }
    if (MakePrivateFolder(recycle) != 0) {
        LOG_ERROR(kComponent, "Failed to create recycle bin directory at %s.", recycle.c_str());
        return -1;
    }
    return 0;
}
