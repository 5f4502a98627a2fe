#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "client/event/event.h"
#include "client/eventpool/event-list2.h"
#include "ustring/ustring.h"

namespace eventpool {

// The parts of an event that few events carry: the new name of a rename and
// the attribute and privilege data. Kept apart so that a pending event
// without them does not hold their empty strings.
struct AttributeExtra {
    // A content hash that is not the usual 32 lower-case hex digits.
    ustring hash;
    ustring opt;
    ustring mac_attr_hash;
    Event::PrivilegeAttr m_privilege;

    bool empty() const;
};

// The form in which a node stores its event: every field of the event, in
// the pool's own names.
struct Attribute {
    Attribute() = default;
    Attribute(const Attribute& other);
    Attribute(Attribute&&) noexcept = default;
    Attribute& operator=(const Attribute& other);
    Attribute& operator=(Attribute&&) noexcept = default;

    // The second path: the new name of a rename, or the other half of a
    // rename pair.
    const ustring& opt() const;
    void set_opt(const ustring& value);
    void clear_opt();

    // The content hash text.
    void set_hash(const ustring& text);
    void hash_into(ustring& text) const;
    void clear_hash();

    Event::Type type = Event::EV_EMPTY;
    uint32_t mode = 0;
    uint64_t syncID = 0;
    uint64_t maxSyncID = 0;
    uint64_t sessID = 0;
    ustring path;
    uint64_t size = 0;
    uint64_t mac_attr_size = 0;
    int32_t time = 0;
    uint32_t exec_bit = 0;
    // The usual hash, 32 lower-case hex digits, held as its 16 bytes, since
    // nearly every file event carries one.
    std::array<uint8_t, 16> hash_bytes{};
    bool hash_packed = false;
    // Null when the event has no new name, attribute hash, privileges or
    // hash of another form.
    std::unique_ptr<AttributeExtra> extra;

private:
    // Drops `extra` once nothing is left in it.
    void trim_extra();
};

// Empties what decides whether and how the node runs; the rest stays.
void ClearAttribute(Attribute& attr);
// Sets every field, so one attribute can be reused for conversion after
// another.
void ConvertEventToAttr(const Event& event, Attribute& attr);
// Drops F_RENAME; every other flag passes through.
void ConvertAttrToEvent(const Attribute& attr, Event& event);

inline bool HasFlag(const Attribute& a, uint32_t flag)
{
    return (a.mode & flag) != 0;
}
inline void SetFlag(Attribute& a, uint32_t flag)
{
    a.mode |= flag;
}
inline void UnSetFlag(Attribute& a, uint32_t flag)
{
    a.mode &= ~flag;
}

inline bool IsValid(const Attribute& a)
{
    return a.type != Event::EV_EMPTY;
}
inline bool IsServerEvent(const Attribute& a)
{
    return HasFlag(a, EventList2::F_SERVER);
}
inline bool IsLocalEvent(const Attribute& a)
{
    return !HasFlag(a, EventList2::F_SERVER);
}
inline bool IsDir(const Attribute& a)
{
    return HasFlag(a, EventList2::F_DIR);
}
inline bool IsFile(const Attribute& a)
{
    return !HasFlag(a, EventList2::F_DIR);
}
inline bool IsSubDirRescan(const Attribute& a)
{
    return HasFlag(a, EventList2::F_LOCAL_SUBDIR_RESCAN | EventList2::F_SERVER_SUBDIR_RESCAN |
                          EventList2::F_LOCAL_SUBDIR_RESCAN_STAT | EventList2::F_SERVER_SUBDIR_RESCAN_STAT);
}
inline bool IsConflict(const Attribute& a)
{
    return HasFlag(a, EventList2::F_CONFLICT);
}
inline bool IsFileTypeConflict(const Attribute& a)
{
    return HasFlag(a, EventList2::F_FILE_TYPE_CONFLICT);
}
inline bool IsRename(const Attribute& a)
{
    return HasFlag(a, EventList2::F_RENAME);
}
inline bool IsVirtual(const Attribute& a)
{
    return HasFlag(a, EventList2::F_VIRTUAL_NODE);
}

} // namespace eventpool
