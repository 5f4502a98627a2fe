#pragma once

#include <cstdint>

#include "client/core/dispatcher/error-callback.h"
#include "ustring/ustring.h"

// Queues one follow-up event of the session once the worker is through with
// the handler's event. Exactly one setter picks the kind before the callback
// is handed over; the others' fields stay unread.
class CreateEventCallback : public ErrorCallback {
public:
    enum EventType {
        EV_SERVER_REMOVE = 0,
        EV_LOCAL_REMOVE = 1,
        EV_UPLOAD = 2,
        EV_DOWNLOAD = 3,
        EV_EXPAND_LOCAL_DELETE = 4,
        EV_EXPAND_SERVER_DELETE = 5,
        EV_RESCANNING_SERVER_REMOVE = 6,
    };

    CreateEventCallback() = default;

    void SetServerRemoveEvent(const ustring& path, bool is_dir, uint64_t sync_id, uint64_t max_id);
    void SetLocalRemoveEvent(const ustring& path, bool is_dir);
    void SetUploadEvent(const ustring& path, bool is_dir);
    void SetDownloadEvent(const ustring& path, bool is_dir);
    void SetExpandLocalDeleteEvent(const ustring& path);
    void SetExpandServerDeleteEvent(const ustring& path, uint64_t sync_id, uint64_t max_id);
    void SetRescanningServerRemoveEvent(const ustring& path, uint64_t sync_id, uint64_t max_id);

    void Exec(EventContext& context) override;

    // What a handler chose, for its tests.
    EventType GetType() const { return type; }
    const ustring& GetPath() const { return path; }
    uint64_t GetSyncId() const { return sync_id; }

private:
    void Set(EventType kind, const ustring& event_path, bool dir, uint64_t sync, uint64_t max);

    EventType type = EV_SERVER_REMOVE;
    ustring path;
    bool is_dir = false;
    uint64_t sync_id = 0;
    uint64_t max_id = 0;
};
