/*
 * Handles server events when the connected server's build is below kFirstBuild, using the shared
 * download steps without an access check. Parents are cleared first, then the root folder is set
 * apart, then the filter decides between recording the event and applying it.
 */
#include "client/core/handlers/internal/download-remote-handler-v0.h"

#include <typeinfo>

#include "client/core/context/event-context.h"
#include "client/core/handlers/internal/handlers-internal.h"
#include "lib/log/logger.h"

// Build 3111 is taken here, 3112 is not.
bool DownloadRemoteHandlerV0::FilterEvent()
{
    return GetContext().GetEvent().isServerEvent() &&
           GetContext().GetConnectionInfo().version_info.build_number < kFirstBuild;
}

int DownloadRemoteHandlerV0::Handle()
{
    // At ERROR on purpose: a download from an old server shows in every log.
    LOG_ERROR(kComp, "Handle event by '%s'", typeid(*this).name());
    SetAbortable(true);
    if (const int refused = ClearParents(*this))
        return refused;

    if (HandleDownloadRootFolder()) {
        LOG_INFO(kComp, "Commit server root folder event and abort.");
        return 0;
    }
    int filter_type = 0;
    if (!TestDownloadRemoteFilter(filter_type))
        return HandleFilteredEvent(filter_type);
    return HandleServerChange();
}

// What a system rule blocks leaves no entry behind; other types go on to RecordFilteredEvent.
int DownloadRemoteHandlerV0::HandleFilteredEvent(int filter_type)
{
    SetUINotification(UI_NOTIFY_FILTERED);
    if (IsSystemFilterType(filter_type))
        return 0;
    return RecordFilteredEvent(filter_type);
}

// True ends the handling; the root event is only logged, with no record written.
bool DownloadRemoteHandlerV0::HandleDownloadRootFolder()
{
    const Event& event = GetContext().GetEvent();
    if (!IsRootFolderEvent(event))
        return false;
    LOG_NOTE(kComp, "Worker (%d): Ignore root folder event: sess_id = '%llu'", GetWorkerId(),
             static_cast<unsigned long long>(event.m_sess_id));
    return true;
}
