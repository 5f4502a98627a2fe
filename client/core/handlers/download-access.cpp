/*
 * Works out what access the user has to the path of a server event, and queues again the events
 * that were held back for lack of access. HandleACLPrivilegeCheck builds a chain of levels, from
 * the event's path at level 0 up to "/", and PreparePropagateACL fills in the recorded ones from
 * the database. The caller supplies the user's groups, which GetGroupSet can read from the config
 * table. The methods return 0 on success and -1 when a lookup fails, and an output is only
 * meaningful after 0.
 */
#include "client/core/handlers/internal/download-access.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "client/core/context/event-context.h"
#include "client/core/dispatcher/event-handler.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "client/eventmgr/event-manager.h"
#include "lib/log/logger.h"

namespace {

// One level of the ACL chain: the privileges of path, level steps above the
// path checked.
ACL_API::ACL::Privilege LevelOf(const Event::PrivilegeAttr& privilege, const ustring& path, int level,
                                bool is_dir)
{
    ACL_API::ACL::Privilege priv;
    priv.acl = privilege.quil_acl.quil_acl;
    priv.path = path;
    priv.unix_perm.uid = privilege.unix_mode.uid;
    priv.unix_perm.gid = privilege.unix_mode.gid;
    priv.unix_perm.unix_mode = privilege.unix_mode.mode;
    priv.level = level;
    priv.is_dir = is_dir;
    return priv;
}

} // namespace

DownloadAccessGate::DownloadAccessGate(EventHandler& handler) : context(handler.GetContext()) {}

int DownloadAccessGate::GetisAdminGroupMember(bool& is_admin)
{
    ustring value;
    if (context.GetEventDatabaseSafe().getConfigStrByKey("is_admin", value) != 0) {
        LOG_ERROR(kComp, "Failed to get \"is_admin\" from config table");
        return -1;
    }
    // strtol gives 0 for an empty or non-numeric value, so such a value counts as not being an
    // admin.
    is_admin = std::strtol(value.c_str(), nullptr, 10) != 0;
    return 0;
}

int DownloadAccessGate::GetGroupSet(const ustring& group_name, std::set<unsigned int>& group_set)
{
    ustring value;
    if (context.GetEventDatabaseSafe().getConfigStrByKey(group_name, value) != 0) {
        LOG_ERROR(kComp, "Failed to get user's group set");
        return -1;
    }
    // The value is a count followed by that many ids: "2 100 101" adds 100 and 101. Ids beyond the
    // count are ignored, and a list that is too short ends at the last id that can be read.
    std::istringstream in(value.c_str());
    long count = 0;
    // An empty value or one without a leading number is not an error; it means no groups.
    if (!(in >> count))
        return 0;
    for (unsigned int id; count > 0 && in >> id; --count)
        group_set.insert(id);
    return 0;
}

// Adds path and each of its parents to acl, numbered upwards from level: "/a/b" with level 1 gives
// "/a/b" as 1, "/a" as 2 and "/" as 3. The path has to start with '/', because the climb ends at
// the root. After a failure acl holds only part of the chain and must be dropped.
int DownloadAccessGate::PreparePropagateACL(const ustring& path, int level, ACL_API::ACL& acl)
{
    ustring base_path = path;
    int base_level = level;
    for (;;) {
        // Cutting "/a" at its last '/' leaves an empty string, which stands for the root.
        if (base_path.empty())
            base_path = "/";
        DBFileInfo base_info;
        const int r = context.GetEventDatabaseSafe().getServerEventByPath(base_path, base_info);
        if (r < 0) {
            LOG_ERROR(kComp, "Failed to get server info. path [%s]", base_path.c_str());
            return -1;
        }
        // A gap in the chain is a failure, since rights inherited through the absent level would
        // go unnoticed.
        if (r == 0) {
            LOG_WARNING(kComp, "No server record is found. path [%s]", base_path.c_str());
            return -1;
        }
        acl.AddPrivilege(LevelOf(base_info.privilege, base_path, base_level++, base_info.fileType != 0));
        if (base_path == "/")
            return 0;
        base_path = base_path.substr(0, base_path.rfind('/'));
    }
}

int DownloadAccessGate::HandleACLPrivilegeCheck(const std::set<unsigned int>& current_group,
                                                ACL_API::ACL::PRIVILEGE_SET& new_perm)
{
    const Event& event = context.GetEvent();
    ACL_API::ACL acl;
    LOG_INFO(kComp, "current_event: '%s'", event.toString().c_str());
    FileEventDB& db = context.GetEventDatabaseSafe();
    uint32_t uid = 0;
    if (db.getUid(uid) != 0) {
        LOG_ERROR(kComp, "Failed to get uid");
        return -1;
    }
    ACL_API::ACL::UserInfo user_info;
    user_info.uid = uid;
    user_info.group_set = std::set<uint32_t>(current_group.begin(), current_group.end());
    // Full control for the user, inherited by files and folders. Both branches below add it at
    // "/", and only for the "home" share, so that it reaches down to the path.
    ACL_API::ACLRule::Entry owner_full_ctrl;
    owner_full_ctrl.type = ACL_API::QUILSDK_ACL_USER;
    owner_full_ctrl.id = uid;
    owner_full_ctrl.perm = ACL_API::QUILSDK_ACL_PERM_FULL_CONTROL;
    owner_full_ctrl.inherit = ACL_API::QUILSDK_ACL_INHERIT_FILE | ACL_API::QUILSDK_ACL_INHERIT_DIR;
    owner_full_ctrl.is_allow = true;
    owner_full_ctrl.level = 0;

    // Level 0 comes from the event, not from the database, since the question is what access the
    // event's own privileges give.
    const ACL_API::ACL::Privilege current_level0 = LevelOf(event.m_privilege, event.m_path, 0, event.isDir());

    DBFileInfo known;
    const int found = db.getServerEventByPath(event.m_path, known);
    if (found < 0) {
        LOG_ERROR(kComp, "Failed to get base server entry. path [%s]", event.m_path.c_str());
        return -1;
    }
    const bool home = context.GetEntry().share_name == "home";
    if (found == 1) {
        if (PreparePropagateACL(event.m_path, 0, acl) != 0) {
            LOG_ERROR(kComp, "Failed to query path [%s] acl hierachy", event.m_path.c_str());
            return -1;
        }
        // The chain was read from the records, so level 0 still has the recorded privileges of the
        // path; the event's take their place.
        acl.UpdateLevelInfo(0, current_level0);
        if (home) {
            LOG_INFO(kComp, "Add owner_full_control to user %d", static_cast<int>(uid));
            acl.AddACE("/", owner_full_ctrl);
        }
        new_perm = ACL_API::ACL::PRIV_NA;
        // Write is asked before read, so the stronger right wins. A path that is accessible but
        // neither writable nor readable still ends as PRIV_NA.
        if (acl.IsAccessible(user_info, 0))
            new_perm = acl.IsWritable(user_info)   ? ACL_API::ACL::PRIV_RW
                       : acl.IsReadable(user_info) ? ACL_API::ACL::PRIV_RO
                                                   : ACL_API::ACL::PRIV_NA;
    } else {
        // A path without a record takes its chain from the parent on: for "/a/b", "/a" is level 1
        // and "/" level 2, which leaves level 0 for the event. "/x" has the parent "/", while "/"
        // itself has none and gets level 0 alone.
        const size_t slash = event.m_path.rfind('/');
        ustring prefix = slash == ustring::npos ? ustring() : event.m_path.substr(0, slash);
        if (prefix.empty())
            prefix = "/";
        if (event.m_path != "/" && PreparePropagateACL(prefix, 1, acl) != 0) {
            LOG_ERROR(kComp, "Failed to query prefix [%s] acl hierachy", prefix.c_str());
            return -1;
        }
        acl.AddPrivilege(current_level0);
        if (home) {
            LOG_INFO(kComp, "Add owner_full_control to user %d", static_cast<int>(uid));
            acl.AddACE("/", owner_full_ctrl);
        }
        new_perm = acl.IsAccessible(user_info, 0) ? ACL_API::ACL::PRIV_RW : ACL_API::ACL::PRIV_NA;
    }
    LOG_DEBUG(kComp, "ACL: '%s'", acl.ToString().c_str());
    LOG_INFO(kComp, "new perm: %d", static_cast<int>(new_perm));
    return 0;
}

int DownloadAccessGate::ReloadServerACLFilteredEvent()
{
    const uint64_t sess_id = context.GetEntry().sess_id;
    const ustring path = context.GetPath();
    LOG_INFO(
        kComp,
        "ReloadServerACLFilteredEvent: reload server filtered events from database for session '%llu'. path "
        "[%s]",
        Ull(sess_id), path.c_str());
    std::vector<FilteredEvent> records;
    if (context.GetEventDatabaseSafe().getServerFilteredEvent(
            FilteredEvent::FILTERED_ACL, path,
            FileEventDB::FILTER_FLAG_INCLUDE_CHILD | FileEventDB::FILTER_FLAG_CASELESS, records) < 0) {
        LOG_WARNING(kComp, "failed to dump server event for session '%llu'. path [%s]... ", Ull(sess_id),
                    path.c_str());
        return -1;
    }
    // The whole list is read before the first push, so a failed read queues nothing. Each record
    // is turned into an event of the current session.
    for (const FilteredEvent& record : records) {
        LOG_DEBUG(kComp, "path = '%s', sync_id = %llu", record.path.c_str(), Ull(record.sync_id));
        EventManager::getInstance().PushServerEvent(FileEventDB::ToEvent(record, sess_id));
    }
    return 0;
}
