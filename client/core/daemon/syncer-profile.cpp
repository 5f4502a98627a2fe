// What a "pull_event" reply says besides its change records: who the user is
// on the server (stored in the session's event database; a change of the
// user's groups re-evaluates the session's access-controlled paths), and
// which server profiles apply (fetched with "get_profile" and installed as
// the session's profile folder and set when their hashes changed).

#include <algorithm>
#include <string>
#include <vector>

#include "client/core/daemon/internal/daemon-internal.h"
#include "client/core/daemon/internal/syncer.h"
#include "client/core/event-generator/event-generator.h"
#include "client/eventdb/db-file-info.h"
#include "client/eventmgr/event-manager.h"
#include "include/error-code.h"
#include "lib/filterlist/profile-manager.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-client.h"

namespace {

// "2 100 101 " for the groups 100 and 101.
ustring GroupText(const PObject& groups)
{
    // The count comes first, so an empty list gives "0 " and not an empty text. ReloadGroupSet
    // relies on this: there an empty text means that no groups were stored yet. The ids keep the
    // order of the reply.
    const PObject::array_type& ids = groups.asArray();
    std::string text = std::to_string(ids.size()) + " ";
    for (const PObject& id : ids)
        text += std::to_string(id.asUInt32()) + " ";
    return text;
}

// Joins the hashes of all profiles into one text to compare with the hash of the session's own
// set. No profiles give an empty text.
std::string ServerHash(const PObject& reply)
{
    std::vector<std::string> hashes;
    for (const PObject& profile : reply["profile_list"].asArray())
        hashes.push_back(profile["hash"].asString().str());
    // Sorting makes the result independent of the order in the reply: "b2" and "a1" give "a1b2"
    // either way.
    std::sort(hashes.begin(), hashes.end());
    std::string joined;
    for (const std::string& hash : hashes)
        joined += hash;
    return joined;
}

// Moves the file, copying it when it cannot be moved: 0 or -1.
int MoveOrCopy(const ustring& from, const ustring& to)
{
    if (FSRename(from, to, true) == 0)
        return 0;
    // A rename cannot cross from one file system to another, and the received file may lie on a
    // different one than the profile folder.
    if (FSCopy(from, to, false) != 0) {
        LOG_ERROR(kSyncerLog, "Cannot neither move or copy from '%s' to '%s'", from.c_str(), to.c_str());
        return -1;
    }
    FSRemove(from, false);
    return 0;
}

bool HasReceivedFile(const PObject& element)
{
    return element["file"].isBinary() && !element["file"].asBinary().path.empty();
}

} // namespace

// Every path returns 0, so trouble with the user's data does not fail the pull that brought it.
// Members missing from the reply leave their stored values alone.
int Syncer::ReloadGroupSet(PObject& reply)
{
    FileEventDB* const db = context.entry.event_db.get();
    if (db == nullptr)
        return 0;
    if (reply.hasMember("is_admin")) {
        const bool admin = reply["is_admin"].asBool();
        LOG_DEBUG(kSyncerLog, "User is admin '%d'", admin ? 1 : 0);
        if (db->updateConfigStrByKey("is_admin", admin ? "1" : "0") != 0)
            LOG_ERROR(kSyncerLog, "Failed to update is_admin attribute");
    }
    if (reply.hasMember("uid"))
        db->updateUid(reply["uid"].asUInt32());
    if (!reply.hasMember("group"))
        return 0;
    const ustring server_group = GroupText(reply["group"]);
    ustring local_group;
    // A failed read counts as nothing stored, so the server's groups are then taken as the
    // baseline without a rescan.
    if (db->getConfigStrByKey("group", local_group) != 0)
        local_group = "";
    LOG_DEBUG(kSyncerLog, "local group = '%s', server_group = '%s'", local_group.c_str(),
              server_group.c_str());
    if (local_group == server_group)
        return 0;
    // The first store is the baseline, not a change. A change is stored
    // only once the work it asks for is in the pool: a failed read, or an
    // end in between, finds the old group again at the next pull.
    if (!local_group.empty()) {
        LOG_INFO(kSyncerLog, "Group change from '%s' to '%s'", local_group.c_str(), server_group.c_str());
        // The local records are offered only after the server records were queued. If the second
        // step fails, the old group stays stored and the next pull queues the server records once
        // more.
        if (RescanACLEventDB() != 0 || ReloadLocalFilteredEvent("/", FilteredEvent::FILTERED_ACL) != 0)
            return 0;
    }
    db->updateConfigStrByKey("group", server_group);
    return 0;
}

// Builds server events from the records already in the event database, without asking the server.
// It takes every record below "/", not just those with access rules of their own.
int Syncer::RescanACLEventDB()
{
    LOG_INFO(kSyncerLog, "RescanEventDB...");
    const Registry::Entry& entry = context.entry;
    if (!entry.event_db)
        return -1;
    std::vector<DBFileInfo> records;
    // All records are read before the first event is pushed, so a failed read queues nothing.
    if (entry.event_db->getServerEventByPrefix("/", records) < 0) {
        LOG_WARNING(kSyncerLog, "failed to dump server records for the group change");
        return -1;
    }
    for (const DBFileInfo& record : records) {
        Event event;
        event.m_type = Event::EV_MODIFY;
        // Every event is marked as coming from the server; a nonzero file type adds the folder
        // flag, so a folder gets F_SERVER and F_DIR together.
        event.m_mode = Event::F_SERVER | (record.fileType != 0 ? static_cast<uint32_t>(Event::F_DIR) : 0u);
        event.m_sync_id = record.syncID;
        event.m_max_id = record.maxSyncID;
        event.m_data_size = record.fileSize;
        event.m_time = record.fileModTime;
        event.m_data_hash = record.fileCheckSum;
        event.m_path = record.path;
        event.m_mac_attr_hash = record.macHash;
        event.m_sess_id = entry.sess_id;
        event.m_exec_bit = record.execBit;
        event.m_privilege = record.privilege;
        EventManager::getInstance().PushServerEvent(event);
    }
    return 0;
}

int Syncer::ReloadLocalFilteredEvent(const ustring& path, FilteredEvent::FilterType type)
{
    const Registry::Entry& entry = context.entry;
    if (!entry.event_db)
        return -1;
    LOG_INFO(kSyncerLog, "reload local filtered events (type = %d) from database for path '%s'",
             static_cast<int>(type), path.c_str());
    std::vector<FilteredEvent> records;
    // The path works as a prefix that ignores case and includes children, so "/" reaches the whole
    // session.
    if (entry.event_db->getLocalFilteredEvent(
            type, path, FileEventDB::FILTER_FLAG_INCLUDE_CHILD | FileEventDB::FILTER_FLAG_CASELESS, records) <
        0) {
        LOG_WARNING(kSyncerLog, "failed to dump acl local filered records for prefix '%s' ", path.c_str());
        return -1;
    }
    // A local record held back is offered again: uploaded when it exists
    // on the disk, else downloaded.
    for (const FilteredEvent& record : records) {
        if (record.is_exist)
            PushUploadEvent(context.entry, record.path, record.file_type != 0);
        else
            PushDownloadEvent(context.entry, record.path, record.file_type != 0);
    }
    return 0;
}

int Syncer::ReloadServerFilter(PObject& reply)
{
    if (!IsProfileChanged(reply))
        return 0;
    // Only negative codes are passed on as failures.
    const int r = ReloadProfile();
    return r < 0 ? r : 0;
}

bool Syncer::IsProfileChanged(const PObject& reply)
{
    const std::string server = ServerHash(reply);
    // A session without a set counts as having an empty hash. It equals the server's when the
    // reply lists no profiles, and then nothing is fetched.
    const std::string client =
        context.entry.server_black_lists ? context.entry.server_black_lists->GetHash() : std::string();
    LOG_DEBUG(kSyncerLog, "client hash = '%s'; server hash = '%s'", client.c_str(), server.c_str());
    return client != server;
}

// Fetches the profiles, installs them on disk and in memory, and only then has the session's
// filter replaced, since that step should find the new set.
int Syncer::ReloadProfile()
{
    PObject request;
    InitRequest(request, "get_profile");
    request["session"] = context.connection.getConnectionInfo().session;
    request["view_id"] = context.entry.view_id;
    PObject reply;
    int r = ProtoGetProfile(request, reply);
    if (r != 0) {
        LOG_ERROR(kSyncerLog, "ProtoGetProfile:(%d)", r);
    } else if (reply.hasMember("error")) {
        LOG_ERROR(kSyncerLog, "ReloadProfile: response: %s.", reply["error"].toString().c_str());
        r = ProtoResp2ErrorCode(reply["error"]["code"].asUInt32());
    } else if (UpdateProfile(reply) != 0) {
        LOG_ERROR(kSyncerLog, "Update profile failed.");
        r = ERR_SYS;
    } else {
        ReplaceSessionFilter();
    }
    // Runs after success and failure alike, because a reply that ended in an error may still have
    // left received files in the working folder.
    CleanProfilefile(reply);
    return r;
}

// Builds the new folder beside the old one and swaps them by renames: the old one becomes ".bak",
// ".tmp" takes its place, then ".bak" goes. Until the swap, a failure leaves the installed
// profiles untouched.
int Syncer::UpdateProfile(PObject& reply)
{
    Registry::Entry& entry = context.entry;
    if (!entry.event_db)
        return -1;
    const ustring profiles = entry.event_db->getProfilePath();
    const ustring tmp = profiles + ".tmp";
    const ustring bak = profiles + ".bak";
    const PObject::array_type& list = reply["profile_list"].asArray();
    // The whole list is checked before the disk is touched, so one incomplete element turns down
    // the reply as a whole.
    for (const PObject& element : list) {
        if (!HasReceivedFile(element)) {
            LOG_ERROR(kSyncerLog, "A profile of the reply has no received file");
            return -1;
        }
    }
    // What an earlier failed reload left there must not be installed.
    FSRemove(tmp);
    if (FSMKDir(tmp, true) != 0) {
        LOG_ERROR(kSyncerLog, "Cannot create tmp_folder on '%s'", tmp.c_str());
        return -1;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const ustring from = list[i]["file"].asBinary().path;
        // Files are named by their place in the list, so the third profile becomes "2" and no name
        // from the server is used. A return from here leaves a partly filled ".tmp", which
        // CleanProfilefile removes.
        if (MoveOrCopy(from, tmp + "/" + std::to_string(i)) != 0)
            return -1;
    }
    // A leftover backup has to go first, as a folder cannot be renamed onto one that still has
    // content.
    FSRemove(bak);
    if (FSRename(profiles, bak, true) != 0) {
        LOG_ERROR(kSyncerLog, "Cannot neither move or copy from '%s' to '%s'", profiles.c_str(), bak.c_str());
        return -1;
    }
    if (FSRename(tmp, profiles, true) != 0) {
        LOG_ERROR(kSyncerLog, "Cannot neither move or copy from '%s' to '%s'", tmp.c_str(), profiles.c_str());
        // At this moment no folder has the profile path's name, so the backup is moved back to
        // keep the old profiles in use.
        if (FSRename(bak, profiles, true) != 0)
            LOG_ERROR(kSyncerLog, "Cannot restore bak profile folder '%s' from bak folders '%s'.",
                      profiles.c_str(), bak.c_str());
        return -1;
    }
    if (FSRemove(bak) != 0) {
        LOG_ERROR(kSyncerLog, "Cannot remove bak_folder '%s'...", bak.c_str());
        return -1;
    }
    // A fresh set is filled and then swapped in, so whoever still holds the old one keeps it
    // unchanged. The syncer's own entry needs it too, as IsProfileChanged compares against that
    // one at the next reply.
    shared_pointer<ProfileSet> set(new ProfileSet());
    ProfileManager::LoadProfileSet(profiles, *set);
    entry.server_black_lists = set;
    // Only the profile set: a pause or removal made meanwhile stays.
    Registry::getInstance().SetServerBlackLists(entry.sess_id, set);
    return 0;
}

void Syncer::CleanProfilefile(PObject& reply)
{
    // The closing slash keeps a folder whose name merely begins the same from matching: "/s/w/" is
    // no prefix of "/s/wx/f".
    const ustring working = WorkingFolder() + "/";
    for (const PObject& element : reply["profile_list"].asArray()) {
        if (!HasReceivedFile(element))
            continue;
        const ustring path = element["file"].asBinary().path;
        // Only what the stream put in the working folder itself.
        const std::string_view view = path.view();
        // With the working folder "/s/w/", "/s/w/f1" is removed, while "/s/w/a/f1" has a further
        // slash and "/s/w/" has no name after the folder, so both are left alone. Files that
        // UpdateProfile moved away are simply no longer there.
        const bool inside = view.size() > working.size() &&
                            view.compare(0, working.size(), working.view()) == 0 &&
                            view.find('/', working.size()) == std::string_view::npos &&
                            view.substr(working.size()) != ".." && view.substr(working.size()) != ".";
        if (inside)
            FSRemove(path);
    }
    // Clears what a reload that stopped before the swap left behind; after a successful one the
    // folder has already been renamed.
    if (context.entry.event_db)
        FSRemove(context.entry.event_db->getProfilePath() + ".tmp");
}
