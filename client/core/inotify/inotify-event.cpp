/*
 * Renders inotify events for logs and builds an event's path from its watch's path and the entry
 * name.
 */
#include "client/core/inotify/internal/inotify-event.h"

namespace {

// By bit number; bit 12 has no event of its own.
const char* const kTypeNames[16] = {
    "IN_ACCESS",
    "IN_MODIFY",
    "IN_ATTRIB",
    "IN_CLOSE_WRITE",
    "IN_CLOSE_NOWRITE",
    "IN_OPEN",
    "IN_MOVED_FROM",
    "IN_MOVED_TO",
    "IN_CREATE",
    "IN_DELETE",
    "IN_DELETE_SELF",
    "IN_MOVE_SELF",
    "",
    "IN_UNMOUNT",
    "IN_Q_OVERFLOW",
    "IN_IGNORED",
};

} // namespace

const char* INotifyEvent::TypeName(uint32_t mask)
{
    // The highest of the low 16 bits wins, and flags above them are passed over: 0x40000100 finds
    // bit 8 and gives IN_CREATE.
    for (int bit = 15; bit >= 0; --bit)
        if ((mask & (1u << bit)) != 0)
            return kTypeNames[bit];
    return "";
}

std::string INotifyEvent::GetEventPath() const
{
    // Without a name the event is about the watched folder itself.
    if (name.empty())
        return wd_path;
    // Keeps a root's direct child at "/a" rather than "//a".
    if (wd_path == "/")
        return "/" + name;
    return wd_path + "/" + name;
}

std::ostream& operator<<(std::ostream& out, const INotifyEvent& event)
{
    // Saved because std::dec would leave a caller's hex stream in decimal.
    const auto flags = out.flags();
    out << "wd: " << event.wd << ", type: " << INotifyEvent::TypeName(event.GetType()) << "(0x" << std::hex
        << event.mask << std::dec << "), cookie: " << event.cookie << ", name: " << event.name
        << ", root: " << event.root << ", wd_path: " << event.wd_path << ", path: " << event.GetEventPath();
    if (event.IsDir())
        out << " (dir)";
    out.flags(flags);
    return out;
}
