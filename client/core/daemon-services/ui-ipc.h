#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

#include "client/event/event.h"
#include "protocol/pobject.h"

// The notices to the desktop client: one PObject map per connection to its
// notice listener (ui_socket_path when set, else 127.0.0.1 at ui_port; no
// reply). They leave through the process's one message sender thread, so a
// worker, the syncer or the detector never waits on a desktop client that is
// slow, absent or not our own user's: such a notice is dropped there with a
// WARNING, neither queued for later nor retried.
//
// Every operation returns 0 once the notice is on its way and -1 when it is
// given up: the caller's abort flag is raised, or there is no valid address.
// Safe from any thread; nothing is shared but the settings and the sender.
class UI_IPC {
public:
    static int SendMessage(const PObject& notice, const int* abort_flag);

    // {"notify": kind} with the event's fields: "session_id", "path",
    // "opt", "is_dir", "event_type", "is_server", "report_time".
    static int ReportFileEventToUI(const Event& event, const int* abort_flag);
    static int ReportFileSyncingEventToUI(const Event& event, const int* abort_flag);
    static int ReportFileROToUI(const Event& event, const int* abort_flag);
    static int ReportFileNoPermToUI(const Event& event, const int* abort_flag);
    // "locked_file" with "error": {"reason": "file locked", "code": error}.
    static int ReportFileLockedEventToUI(const Event& event, int error, const int* abort_flag);
    // "error" about one file of the session that kept failing: the session
    // error with the event's "path".
    static int ReportFileErrorToUI(uint64_t conn_id, const Event& event, int error, const int* abort_flag);
    // "error" about a session or a connection; both take the connection id
    // first.
    static int ReportSessionErrorToUI(uint64_t conn_id, uint64_t sess_id, int error, const int* abort_flag);
    static int ReportConnectionErrorToUI(uint64_t conn_id, uint64_t sess_id, int error,
                                         const int* abort_flag);

    // Where "report_time" is read; null (the default) is the system clock.
    using Clock = time_t (*)();
    static void SetClock(Clock clock);
    // Waits until every notice so far was delivered or dropped; false on
    // time-out. For shutdown and tests.
    static bool Flush(std::chrono::milliseconds limit);
};
