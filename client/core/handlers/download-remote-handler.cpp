/*
 * Handles a server event by passing it through a chain of gates before the shared download steps
 * run. Parents, sync filter, access rights and the root folder are tested in that order, and the
 * first gate with an answer ends the handling with its result. An event blocked by the filter or
 * by missing rights can be stored as a filtered one, while one that passes may leave a callback to
 * release held-back local changes.
 */
#include "client/core/handlers/internal/download-remote-handler.h"

#include <memory>
#include <set>

#include "client/core/callbacks/reload-local-acl-event-callback.h"
#include "client/core/context/event-context.h"
#include "client/core/handlers/internal/download-access.h"
#include "client/core/handlers/internal/download-record.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "include/error-code.h"
#include "lib/log/logger.h"

bool DownloadRemoteHandler::FilterEvent()
{
    return GetContext().GetEvent().isServerEvent();
}

int DownloadRemoteHandler::Handle()
{
    SetAbortable(true);
    if (const int refused = ClearParents(*this))
        return refused;

    int filter_type = 0;
    if (!TestDownloadRemoteFilter(filter_type))
        return HandleFilteredEvent(filter_type);

    // An empty optional lets the event go on, while a value, even 0, is the final result. The root
    // folder comes after this gate, so its record is not written without access.
    if (const std::optional<int> refused = CheckAccess())
        return *refused;

    if (const std::optional<int> root = HandleDownloadRootFolder())
        return *root;
    return HandleServerChange();
}

// Works out the user's groups, then the rights they give on the path. Failing to find out is an
// ERR_SYS, never a pass.
std::optional<int> DownloadRemoteHandler::CheckAccess()
{
    EventContext& ctx = GetContext();
    DownloadAccessGate gate(*this);
    std::set<unsigned int> current_group;
    if (gate.GetGroupSet("group", current_group) != 0) {
        LOG_ERROR(kComp, "Failed to get group set");
        return ERR_SYS;
    }
    bool is_admin = false;
    if (gate.GetisAdminGroupMember(is_admin) != 0)
        return ERR_SYS;
    // An administrator leaves before the rights are computed, so neither the filtered events nor
    // the callback below are touched.
    if (is_admin) {
        LOG_INFO(kComp, "user is local admin group member, pass permission check");
        return std::nullopt;
    }
    ACL_API::ACL::PRIVILEGE_SET new_priv = ACL_API::ACL::PRIV_NA;
    const Event& event = ctx.GetEvent();
    if (gate.HandleACLPrivilegeCheck(current_group, new_priv) != 0) {
        LOG_ERROR(kComp, "Failed to check permission. path [%s]", event.m_path.c_str());
        return ERR_SYS;
    }
    // The event is stored under the ACL filter before it is refused, so the database still knows
    // of the change that was not downloaded.
    if (new_priv == ACL_API::ACL::PRIV_NA) {
        if (ctx.GetEventDatabaseSafe().setServerFilteredEvent(
                FileEventDB::ToFilteredEvent(event, FilteredEvent::FILTERED_ACL)) < 0) {
            LOG_ERROR(kComp, "setFilteredEvent: failed to update server filtered database");
            return ERR_SYS;
        }
        LOG_INFO(kComp, "Path [%s] has no permission to access", event.m_path.c_str());
        return ERR_NO_ACCESS_PERM;
    }
    LOG_INFO(kComp, "Path [%s] has permission to access, download it", event.m_path.c_str());
    // With access granted, server events stored earlier for lack of rights are pushed again for
    // download; if that fails, this event fails too.
    if (gate.ReloadServerACLFilteredEvent() != 0) {
        LOG_ERROR(kComp, "ACL change: Push re-download server event for path '%s' failed",
                  event.m_path.c_str());
        return ERR_SYS;
    }
    // Once the worker is through with the event, the local changes held
    // back under the path for lack of rights go again: all of them when it
    // may be written, only the removals of a read-only folder (downloaded
    // back).
    int reload = 0;
    // Read and write rights win over the second case, so a modified folder that may be written
    // releases all its changes, not only removals. A read-only file sets no flags and gets no
    // callback.
    if (new_priv == ACL_API::ACL::PRIV_RW)
        reload = FileEventDB::FILTER_FLAG_INCLUDE_CHILD | FileEventDB::FILTER_FLAG_CASELESS;
    else if (event.isDir() && event.m_type == Event::EV_MODIFY)
        reload = FileEventDB::FILTER_FLAG_INCLUDE_CHILD | FileEventDB::FILTER_FLAG_REMOVED_ONLY |
                 FileEventDB::FILTER_FLAG_CASELESS;
    if (reload != 0) {
        auto callback = std::make_unique<ReloadLocalACLFilteredEventCallback>();
        callback->SetReloadAttribute(reload);
        callback->SetReloadPath(event.m_path);
        SetCallback(std::move(callback));
    }
    return std::nullopt;
}

int DownloadRemoteHandler::HandleFilteredEvent(int filter_type)
{
    SetUINotification(UI_NOTIFY_FILTERED);
    // System types are dropped unless they are among those to preserve; these, and all other
    // types, go on to RecordFilteredEvent.
    if (IsSystemFilterType(filter_type) && !IsPreserveSystemFilterEvent(filter_type)) {
        LOG_WARNING(kComp, "filter type %d is system filter type and do not preserve it", filter_type);
        return 0;
    }
    return RecordFilteredEvent(filter_type);
}

// Empty for any other event. The root is never downloaded: its record is built from the event
// alone, and 0 ends the handling.
std::optional<int> DownloadRemoteHandler::HandleDownloadRootFolder()
{
    EventContext& ctx = GetContext();
    const Event& event = ctx.GetEvent();
    if (!IsRootFolderEvent(event))
        return std::nullopt;
    LOG_NOTE(kComp, "Worker (%d): Ignore root folder event: sess_id = '%llu'", GetWorkerId(),
             static_cast<unsigned long long>(event.m_sess_id));
    if (event.isServerEvent()) {
        const int r = ctx.UpdateDatabaseInfo(DownloadRecord::ForRootFolder(event));
        if (r != 0) {
            LOG_ERROR(kComp, "CommitDatabase: Failed to update local event database. Error code = %d", r);
            LOG_ERROR(kComp, "Handle download root folder failed");
            return ERR_SYS;
        }
    }
    LOG_INFO(kComp, "Commit server root folder event and abort.");
    return 0;
}
