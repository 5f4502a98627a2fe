#include "client/core/callbacks/create-dir-self-event-callback.h"

#include "client/core/callbacks/callbacks-internal.h"
#include "client/core/context/event-context.h"
#include "client/core/event-generator/event-generator.h"
#include "client/eventmgr/event-manager.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"

void CreateDirSelfEventCallback::Exec(EventContext& context)
{
    CreateDirSelfEvent(context);
}

void CreateDirSelfEventCallback::ForgetRemovedFolder(EventContext& context)
{
    const Event& event = context.GetEvent();
    DBFileInfo record = context.GetDatabaseInfo();
    if (!event.isServerEvent() || event.m_type != Event::EV_REMOVE || record.syncID == 0 ||
        record.syncID > event.m_sync_id || !context.GetEntry().event_db)
        return;
    // The server no longer has the folder: a record still saying it synced
    // would take its upload for no change, and the folder and what stays in
    // it would never go up again.
    LOG_INFO(kComponent, "CreateDirSelfEvent: '%s' is gone from the server but stays here, upload it anew.",
             event.m_path.c_str());
    record.syncID = 0;
    if (context.GetEntry().event_db->setEventInfo(record) != 0)
        LOG_ERROR(kComponent, "CreateDirSelfEvent: Failed to forget the synced state of '%s'.",
                  event.m_path.c_str());
}

void CreateDirSelfEventCallback::CreateDirSelfEvent(EventContext& context)
{
    const Event& event = context.GetEvent();
    Registry::Entry entry = context.GetEntry();
    LOG_DEBUG(kComponent, "CreateDirSelfEvent event: %s\n", event.toString().c_str());
    if (event.isLocalSubDirRescanWithStat() || event.isServerSubDirRescanWithStat()) {
        // What the disk holds now decides the side, whichever side asked.
        if (IsFileExist(context.GetFullPath())) {
            ForgetRemovedFolder(context);
            PushUploadEvent(entry, event.m_path, true);
            LOG_INFO(kComponent, "CreateDirSelfEvent: upload [%s].\n", event.m_path.c_str());
        } else {
            PushDownloadEvent(entry, event.m_path, true);
            LOG_INFO(kComponent, "CreateDirSelfEvent: download [%s].\n", event.m_path.c_str());
        }
        return;
    }
    // A local removal of the folder met a server change of it in the pool:
    // the scan removed what it held, and the folder, still known but gone
    // from the disk, is removed too rather than brought back by the
    // server's event. A server folder changed since fails that removal and
    // is scanned again.
    if (event.isServerEvent() && event.isLocalSubDirRescan() && context.GetDatabaseInfo().syncID != 0 &&
        !IsFileExist(context.GetFullPath())) {
        PushLocalRemoveEvent(entry, event.m_path, true);
        LOG_INFO(kComponent, "CreateDirSelfEvent: remove [%s].\n", event.m_path.c_str());
        return;
    }
    Event self(event);
    self.m_mode = Event::F_DIR;
    if (event.isServerEvent())
        EventManager::getInstance().PushServerEvent(self);
    else
        EventManager::getInstance().PushLocalEvent(self);
    LOG_INFO(kComponent, "CreateDirSelfEvent: create self event [%s].\n", self.toString().c_str());
}
