/*
 * Turns status replies and notices into text to print, and judges from a reply whether the
 * sessions have come to rest. DescribeStatus and IsSettled both read the lists through Elements,
 * so a missing list counts as an empty one, and the small helpers format one member each. Nothing
 * is remembered between calls.
 */
#include "testclient/status-report.h"

#include <cstdint>
#include <map>

namespace {

const char* const kLists[] = {"session_list", "connection_list", "worker_list"};

std::string Text(const PObject& map, const char* key)
{
    return map[key].asString().str();
}

std::string Number(const PObject& map, const char* key)
{
    return std::to_string(map[key].asUInt64());
}

// The elements of a list member: a missing or null member is an empty list.
const PObject::array_type& Elements(const PObject& reply, const char* key)
{
    // Static because a reference to it is returned. In the other case the result refers into
    // reply, which must outlive its use.
    static const PObject::array_type kNone;
    return reply.isMap() && reply[key].isArray() ? reply[key].asArray() : kNone;
}

// A missing member drops the text around it too: with unfinished_files at 3 the session line gets
// ", 3 files pending", without it nothing.
std::string Optional(const PObject& map, const char* key, const std::string& before,
                     const std::string& after = "")
{
    return map.hasMember(key) ? before + (map[key].isInteger() ? Number(map, key) : Text(map, key)) + after
                              : "";
}

} // namespace

std::string DescribeStatus(const PObject& reply)
{
    bool any_list = false;
    for (const char* key : kLists)
        any_list = any_list || (reply.isMap() && reply.hasMember(key));
    // A reply that is not a map ends here as well.
    if (!any_list)
        return "status: " + reply.toString().str() + "\n";

    // What the busy workers of each session still have to move.
    std::map<uint64_t, uint64_t> bytes_left;
    for (const PObject& worker : Elements(reply, "worker_list")) {
        const uint64_t total = worker["total_size"].asUInt64();
        const uint64_t sent = worker["progress"].asUInt64();
        // The values are unsigned, so a progress beyond the total would wrap to a huge number. 100
        // of 250 adds 150, 300 of 250 adds 0, and workers of the same session add up.
        bytes_left[worker["session_id"].asUInt64()] += total > sent ? total - sent : 0;
    }
    std::string text;
    for (const PObject& session : Elements(reply, "session_list")) {
        const uint64_t id = session["session_id"].asUInt64();
        text += "session " + std::to_string(id) + Optional(session, "connection_id", " (connection ", ")") +
                Optional(session, "status", ": ") +
                Optional(session, "unfinished_files", ", ", " files pending") + ", " +
                std::to_string(bytes_left[id]) + " bytes in transfer\n";
    }
    for (const PObject& connection : Elements(reply, "connection_list"))
        text +=
            "connection " + Number(connection, "connection_id") + Optional(connection, "status", ": ") + "\n";
    for (const PObject& worker : Elements(reply, "worker_list")) {
        text += "worker" + Optional(worker, "status", ": ") + Optional(worker, "session_id", " session ") +
                Optional(worker, "path", " ") + Optional(worker, "progress", " ") +
                Optional(worker, "total_size", " of ", " bytes") + "\n";
    }
    if (text.empty())
        text = "status: no session, no connection, no busy worker\n";
    return text;
}

std::string DescribeNotice(const PObject& notice)
{
    if (!notice.isMap())
        return "notice: " + notice.toString().str();
    std::string text = "notice " + Text(notice, "notify") + ":";
    for (const auto& [key, value] : notice.asMap()) {
        if (key == "notify")
            continue;
        // Error codes travel as 64-bit two's complement.
        text += " " + key.str() + "=" +
                (value.isInteger() ? std::to_string(value.asInt64()) : value.toString().str());
    }
    return text;
}

bool IsSettled(const PObject& reply)
{
    const PObject::array_type& sessions = Elements(reply, "session_list");
    // A reply without sessions is not settled, and a listed worker counts as busy whatever its
    // status says.
    if (sessions.empty() || !Elements(reply, "worker_list").empty())
        return false;
    for (const PObject& session : sessions) {
        if (Text(session, "status") != "uptodate" || session["unfinished_files"].asUInt64() != 0)
            return false;
    }
    return true;
}
