#pragma once

#include <cstdint>

// What the worker does with an event once its handler returns.
enum ErrorAction : int32_t {
    // The handler chose nothing: the worker maps the result code.
    ACTION_DEFAULT = 0,
    ACTION_DONE = 1,
    // Kept by the worker and run again after 3 s.
    ACTION_RETRY = 2,
    // Given back to the event store; the worker waits 2 s.
    ACTION_RETURN_EVENT = 3,
};

// The notice sent to the desktop client, and the file status recorded, once
// the event is done.
enum UINotificationType : int32_t {
    UI_NOTIFY_NONE = 0,
    UI_NOTIFY_FILTERED = 1,
    UI_NOTIFY_SERVER_MODIFY = 2,
    UI_NOTIFY_SERVER_REMOVE = 3,
    UI_NOTIFY_CLIENT_MODIFY = 4,
    UI_NOTIFY_CLIENT_REMOVE = 5,
    UI_NOTIFY_READ_ONLY = 6,
    UI_NOTIFY_NO_ACCESS_PERM = 7,
    UI_NOTIFY_CLIENT_RENAME = 8,
};

// What a worker is doing, for the status report.
enum WorkingType : int32_t {
    W_TYPE_NONE = 0,
    W_TYPE_UPLOAD = 1,
    W_TYPE_DOWNLOAD = 2,
};
