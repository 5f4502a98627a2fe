#include "client/core/callbacks/create-dir-self-event-callback.h"

#include "client/core/context/event-context.h"
#include "client/core/event-generator.h"
#include "client/eventmgr/event-manager.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"

namespace {

constexpr char kComponent[] = "worker_debug";

} // namespace

void CreateDirSelfEventCallback::Exec(EventContext& context)
{
    CreateDirSelfEvent(context);
}

void CreateDirSelfEventCallback::CreateDirSelfEvent(EventContext& context)
{
    const Event& event = context.GetEvent();
    Registry::Entry entry = context.GetEntry();
    LOG_DEBUG(kComponent, "CreateDirSelfEvent event: %s\n", event.toString().c_str());
    if (event.isLocalSubDirRescanWithStat() || event.isServerSubDirRescanWithStat()) {
        // What the disk holds now decides the side, whichever side asked.
        if (IsFileExist(context.GetFullPath())) {
            PushUploadEvent(entry, event.m_path, true);
            LOG_INFO(kComponent, "CreateDirSelfEvent: upload [%s].\n", event.m_path.c_str());
        } else {
            PushDownloadEvent(entry, event.m_path, true);
            LOG_INFO(kComponent, "CreateDirSelfEvent: download [%s].\n", event.m_path.c_str());
        }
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
