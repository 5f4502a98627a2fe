/*
 * Builds the notices for the desktop client as PObject maps and hands them to the process's shared
 * message sender. A report function fills its map through one of the helpers or by hand and then
 * ends in SendMessage, which checks the abort flag, takes the address from the settings and posts
 * without waiting for delivery. The one piece of state kept here is the clock pointer, atomic so
 * that it can be replaced while other threads stamp their notices.
 */
#include "client/core/daemon-services/ui-ipc.h"

#include <atomic>
#include <string>

#include "client/core/daemon-services/settings.h"
#include "lib/ipc/message-sender.h"
#include "lib/log/logger.h"
#include "libquilcat/lib/io/io-base.h"

namespace {

const char* const kComponent = "channel_ui_debug";

std::atomic<UI_IPC::Clock> g_clock{nullptr};

// Seconds cut to 32 bits, the width "report_time" travels in; a null clock pointer falls back to
// std::time.
uint32_t Now()
{
    const UI_IPC::Clock clock = g_clock.load();
    return static_cast<uint32_t>(clock != nullptr ? clock() : std::time(nullptr));
}

void appendNotifyEventInfo(const Event& event, PObject& notice)
{
    notice["session_id"] = event.m_sess_id;
    notice["path"] = event.m_path;
    // In a rename as the detector builds it, "path" holds the old name and "opt" the new one.
    notice["opt"] = event.m_opt;
    notice["is_dir"] = static_cast<uint64_t>(event.isDir() ? 1 : 0);
    notice["event_type"] = static_cast<int32_t>(event.m_type);
    notice["is_server"] = static_cast<uint64_t>(event.isServerEvent() ? 1 : 0);
    notice["report_time"] = Now();
}

int ReportFile(const char* kind, const Event& event, const int* abort_flag)
{
    PObject notice;
    notice["notify"] = kind;
    appendNotifyEventInfo(event, notice);
    return UI_IPC::SendMessage(notice, abort_flag);
}

} // namespace

// The return value speaks of the hand-over only: 0 means posted, not delivered. The flag is looked
// at once, before the post, so raising it later does not call the notice back.
int UI_IPC::SendMessage(const PObject& notice, const int* abort_flag)
{
    if (DriftvaleApplication::IsAbortSet(abort_flag)) {
        LOG_DEBUG(kComponent, "aborted: message (%s) is not sent", notice["notify"].asString().c_str());
        return -1;
    }
    const Settings& settings = Settings::getInstance();
    MessageSender::Destination to;
    to.unix_path = settings.getUISocketPath().str();
    // A Unix socket path wins over TCP; the port is read and checked only when that path is empty.
    if (to.unix_path.empty()) {
        to.tcp_port = settings.getUIPort();
        // Wider by one than Settings::IsValidUIPort: 65535 passes, since sending needs no free
        // port above it.
        if (to.tcp_port < 1 || to.tcp_port > 65535) {
            LOG_ERROR(kComponent, "failed to connect to local port %d", to.tcp_port);
            return -1;
        }
    }
    MessageSender::Shared().Post(to, notice);
    return 0;
}

int UI_IPC::ReportFileEventToUI(const Event& event, const int* abort_flag)
{
    return ReportFile("recent_file", event, abort_flag);
}

int UI_IPC::ReportFileSyncingEventToUI(const Event& event, const int* abort_flag)
{
    return ReportFile("syncing_file", event, abort_flag);
}

int UI_IPC::ReportFileROToUI(const Event& event, const int* abort_flag)
{
    return ReportFile("readonly_file", event, abort_flag);
}

int UI_IPC::ReportFileNoPermToUI(const Event& event, const int* abort_flag)
{
    return ReportFile("no_perm_file", event, abort_flag);
}

int UI_IPC::ReportFileLockedEventToUI(const Event& event, int error, const int* abort_flag)
{
    PObject notice;
    notice["notify"] = "locked_file";
    appendNotifyEventInfo(event, notice);
    notice["error"]["reason"] = "file locked";
    notice["error"]["code"] = static_cast<int64_t>(error);
    return SendMessage(notice, abort_flag);
}

namespace {

// The session id goes out twice, as "session_id" and as "sess_id". A connection error carries
// "connection_id" in place of the first, which is how the two kinds of "error" differ.
PObject SessionError(uint64_t conn_id, uint64_t sess_id, int error)
{
    PObject notice;
    notice["notify"] = "error";
    notice["session_id"] = sess_id;
    notice["error_type"] = static_cast<int64_t>(error);
    notice["sess_id"] = sess_id;
    notice["conn_id"] = conn_id;
    return notice;
}

} // namespace

int UI_IPC::ReportFileErrorToUI(uint64_t conn_id, const Event& event, int error, const int* abort_flag)
{
    PObject notice = SessionError(conn_id, event.m_sess_id, error);
    notice["path"] = event.m_path;
    return SendMessage(notice, abort_flag);
}

int UI_IPC::ReportSessionErrorToUI(uint64_t conn_id, uint64_t sess_id, int error, const int* abort_flag)
{
    return SendMessage(SessionError(conn_id, sess_id, error), abort_flag);
}

int UI_IPC::ReportConnectionErrorToUI(uint64_t conn_id, uint64_t sess_id, int error, const int* abort_flag)
{
    PObject notice;
    notice["notify"] = "error";
    notice["connection_id"] = conn_id;
    notice["error_type"] = static_cast<int64_t>(error);
    notice["sess_id"] = sess_id;
    notice["conn_id"] = conn_id;
    return SendMessage(notice, abort_flag);
}

void UI_IPC::SetClock(Clock clock)
{
    g_clock.store(clock);
}

bool UI_IPC::Flush(std::chrono::milliseconds limit)
{
    return MessageSender::Shared().Flush(limit);
}
