/*
 * Holds the description of one event, chosen in advance, and turns it into a single push when Exec
 * runs. Each named setter goes through one private setter that fills the same five fields, and
 * Exec picks the generator by the stored kind. The generator gets the path and, where it takes
 * them, the folder flag and the two ids.
 */
#include "client/core/callbacks/create-event-callback.h"

#include "client/core/context/event-context.h"
#include "client/core/event-generator/event-generator.h"

// Overwrites all five fields, so a second setter call replaces the first one whole and leaves no
// id behind from it.
void CreateEventCallback::Set(EventType kind, const ustring& event_path, bool dir, uint64_t sync,
                              uint64_t max)
{
    type = kind;
    path = event_path;
    is_dir = dir;
    sync_id = sync;
    max_id = max;
}

void CreateEventCallback::SetServerRemoveEvent(const ustring& event_path, bool dir, uint64_t sync,
                                               uint64_t max)
{
    Set(EV_SERVER_REMOVE, event_path, dir, sync, max);
}

void CreateEventCallback::SetLocalRemoveEvent(const ustring& event_path, bool dir)
{
    // The zero ids are mere fillers: Exec passes none on for this kind.
    Set(EV_LOCAL_REMOVE, event_path, dir, 0, 0);
}

void CreateEventCallback::SetUploadEvent(const ustring& event_path, bool dir)
{
    Set(EV_UPLOAD, event_path, dir, 0, 0);
}

void CreateEventCallback::SetDownloadEvent(const ustring& event_path, bool dir)
{
    Set(EV_DOWNLOAD, event_path, dir, 0, 0);
}

void CreateEventCallback::SetExpandLocalDeleteEvent(const ustring& event_path)
{
    // The folder flag is fixed to true here, but Exec does not hand it to the expanding
    // generators.
    Set(EV_EXPAND_LOCAL_DELETE, event_path, true, 0, 0);
}

void CreateEventCallback::SetExpandServerDeleteEvent(const ustring& event_path, uint64_t sync, uint64_t max)
{
    Set(EV_EXPAND_SERVER_DELETE, event_path, true, sync, max);
}

void CreateEventCallback::SetRescanningServerRemoveEvent(const ustring& event_path, uint64_t sync,
                                                         uint64_t max)
{
    Set(EV_RESCANNING_SERVER_REMOVE, event_path, true, sync, max);
}

void CreateEventCallback::Exec(EventContext& context)
{
    // The generators take the entry by reference: they get a copy, so the
    // context stays as the worker left it.
    Registry::Entry entry = context.GetEntry();
    // A setter must have run before this: the default fields name a server removal with an empty
    // path.
    switch (type) {
    case EV_SERVER_REMOVE:
        PushServerRemoveEvent(entry, path, is_dir, sync_id, max_id);
        break;
    case EV_LOCAL_REMOVE:
        PushLocalRemoveEvent(entry, path, is_dir);
        break;
    case EV_UPLOAD:
        PushUploadEvent(entry, path, is_dir);
        break;
    case EV_DOWNLOAD:
        PushDownloadEvent(entry, path, is_dir);
        break;
    case EV_EXPAND_LOCAL_DELETE:
        PushExpandLocalDeleteEvent(entry, path);
        break;
    case EV_EXPAND_SERVER_DELETE:
        PushExpandServerDeleteEvent(entry, path, sync_id, max_id);
        break;
    case EV_RESCANNING_SERVER_REMOVE:
        PushRescanningServerRemoveEvent(entry, path, sync_id, max_id);
        break;
    }
}
