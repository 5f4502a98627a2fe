/*
 * Turns the daemon's notices into a DaemonErrorNotice or a FileEvent, through InRange, which
 * checks kind and bounds before a number is narrowed. Both readers reset their output first and
 * stop at the first member they refuse, logging it and returning false. The file reader fills its
 * event after the refusing checks, so a refused notice leaves it cleared; the error reader may
 * already have stored connection_id when session_id fails, so its output counts on true alone.
 */
#include "ui-client/ui-client2/daemon/daemon-notice.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/daemon/internal/daemon-internal.h"

namespace {

// Integers travel as 64 bits, negative ones two's complement.
bool InRange(const PObject& value, int64_t low, int64_t high)
{
    return value.isInteger() && value.asInt64() >= low && value.asInt64() <= high;
}

bool ReadId(const PObject& notice, const char* key, std::optional<quint64>& id)
{
    // Absence is no failure: id stays as it was, empty here, which lets the caller tell a notice
    // that names none from one that names 0.
    if (!notice.hasMember(key))
        return true;
    if (!InRange(notice[key], 0, INT64_MAX)) {
        LOG_WARNING(kComponent, "%s %s is no id: notice dropped", key, notice[key].toString().c_str());
        return false;
    }
    id = notice[key].asUInt64();
    return true;
}

} // namespace

bool ReadDaemonErrorNotice(const PObject& notice, DaemonErrorNotice& read)
{
    read = DaemonErrorNotice();
    if (!ReadId(notice, "connection_id", read.connection_id) ||
        !ReadId(notice, "session_id", read.session_id))
        return false;
    const PObject& type = notice["error_type"];
    if (!InRange(type, INT_MIN, INT_MAX)) {
        LOG_WARNING(kComponent, "error_type %s is no error code: notice dropped", type.toString().c_str());
        return false;
    }
    read.error_type = static_cast<int>(type.asInt64());
    return true;
}

bool ReadDaemonFileNotice(const PObject& notice, bool with_error, FileEvent& event)
{
    event.clear();
    LOG_DEBUG(kComponent, "notify %s", notice.toString().c_str());
    const PObject& path = notice["path"];
    if (!path.isString() || path.asString().empty()) {
        LOG_ERROR(kComponent, "file path changed file is empty");
        return false;
    }
    const ustring text = path.asString();
    // Users of c_str() would stop at the NUL and see another path: "a", NUL, "b" has length 3, but
    // strlen gives 1.
    if (std::strlen(text.c_str()) != text.length()) {
        LOG_ERROR(kComponent, "file path holds a NUL: notice dropped");
        return false;
    }
    // The bound for report_time keeps the later cast to uint32_t exact; 4294967296 would otherwise
    // turn into 0.
    const struct {
        const char* key;
        int64_t high;
    } numbers[] = {{"session_id", INT64_MAX}, {"report_time", UINT32_MAX}};
    for (const auto& number : numbers) {
        if (notice.hasMember(number.key) && !InRange(notice[number.key], 0, number.high)) {
            LOG_ERROR(kComponent, "%s of a file notice is out of range: notice dropped", number.key);
            return false;
        }
    }
    if (notice.hasMember("event_type") && !notice["event_type"].isInteger()) {
        LOG_ERROR(kComponent, "event_type of a file notice is no number: notice dropped");
        return false;
    }
    const PObject& type = notice["event_type"];
    event.m_session_id = notice["session_id"].asUInt64();
    event.m_path = text;
    event.m_is_dir = notice["is_dir"].asBool();
    // An integer event_type outside int, such as 2147483648, goes in as 0 instead of being cut
    // down to some other type.
    event.m_action = FileEvent::eventTypeToOperation(
        InRange(type, INT_MIN, INT_MAX) ? static_cast<int>(type.asInt64()) : 0, notice["is_server"].asBool());
    event.m_report_time = static_cast<uint32_t>(notice["report_time"].asUInt64());
    if (notice["opt"].isString())
        event.m_opt = notice["opt"].asString();
    // Nothing here refuses the notice: a reason or code of the wrong kind leaves its field as
    // event.clear() set it.
    if (with_error) {
        const PObject& error = notice["error"];
        if (error["reason"].isString())
            event.m_error_reason = error["reason"].asString();
        if (InRange(error["code"], INT32_MIN, INT32_MAX))
            event.m_error_code = static_cast<int32_t>(error["code"].asInt64());
    }
    return true;
}
