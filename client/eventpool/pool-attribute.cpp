/*
 * Turns events into the compact form that nodes store and back again, and keeps that form small. A
 * hash lives in one place at a time: packed into hash_bytes while hash_packed is set, otherwise as
 * text in extra. The setters create extra on demand and drop it once its last field is empty, so
 * readers must cope with a null extra.
 */
#include "client/eventpool/pool-attribute.h"

namespace eventpool {

namespace {

// One shared empty string lets opt() return a reference even when extra is null.
const ustring& EmptyText()
{
    static const ustring empty;
    return empty;
}

const Event::PrivilegeAttr& NoPrivilege()
{
    static const Event::PrivilegeAttr none;
    return none;
}

// Upper case is refused because hash_into writes lower case, so packing "A3" would bring it back
// as "a3".
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

bool AttributeExtra::empty() const
{
    return hash.empty() && opt.empty() && mac_attr_hash.empty() && m_privilege == NoPrivilege();
}

void Attribute::trim_extra()
{
    if (extra && extra->empty())
        extra.reset();
}

void Attribute::set_hash(const ustring& text)
{
    const std::string_view digits = text.view();
    hash_packed = digits.size() == 2 * hash_bytes.size();
    // Each pair of digits makes one byte: "a3" becomes 10 * 16 + 3 = 163. A bad digit ends the
    // loop with hash_packed false, and the bytes written so far are then ignored.
    for (size_t i = 0; hash_packed && i < hash_bytes.size(); ++i) {
        const int high = HexDigit(digits[2 * i]);
        const int low = HexDigit(digits[2 * i + 1]);
        hash_packed = high >= 0 && low >= 0;
        hash_bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    // Neither a packed nor an empty hash needs text, and an old text left here would keep extra
    // allocated or, for an empty hash, be read back as the current one.
    if (hash_packed || text.empty()) {
        if (extra) {
            extra->hash.clear();
            trim_extra();
        }
        return;
    }
    if (!extra)
        extra = std::make_unique<AttributeExtra>();
    extra->hash = text;
}

void Attribute::hash_into(ustring& text) const
{
    if (!hash_packed) {
        if (extra)
            text = extra->hash;
        else
            text.clear();
        return;
    }
    static const char kDigits[] = "0123456789abcdef";
    char digits[2 * 16];
    for (size_t i = 0; i < hash_bytes.size(); ++i) {
        digits[2 * i] = kDigits[hash_bytes[i] >> 4];
        digits[2 * i + 1] = kDigits[hash_bytes[i] & 15];
    }
    text.assign(digits, sizeof(digits));
}

void Attribute::clear_hash()
{
    hash_packed = false;
    if (extra) {
        extra->hash.clear();
        trim_extra();
    }
}

// The copy gets its own AttributeExtra, so changing or trimming one attribute never affects the
// other.
Attribute::Attribute(const Attribute& other)
    : type(other.type), mode(other.mode), syncID(other.syncID), maxSyncID(other.maxSyncID),
      sessID(other.sessID), path(other.path), size(other.size), mac_attr_size(other.mac_attr_size),
      time(other.time), exec_bit(other.exec_bit), hash_bytes(other.hash_bytes),
      hash_packed(other.hash_packed),
      extra(other.extra ? std::make_unique<AttributeExtra>(*other.extra) : nullptr)
{
}

Attribute& Attribute::operator=(const Attribute& other)
{
    if (this == &other)
        return *this;
    type = other.type;
    mode = other.mode;
    syncID = other.syncID;
    maxSyncID = other.maxSyncID;
    sessID = other.sessID;
    path = other.path;
    hash_bytes = other.hash_bytes;
    hash_packed = other.hash_packed;
    size = other.size;
    mac_attr_size = other.mac_attr_size;
    time = other.time;
    exec_bit = other.exec_bit;
    if (!other.extra)
        extra.reset();
    else if (extra)
        *extra = *other.extra;
    else
        extra = std::make_unique<AttributeExtra>(*other.extra);
    return *this;
}

// The reference may point into extra, so it must not be kept across a call that can free extra,
// such as clear_opt().
const ustring& Attribute::opt() const
{
    return extra ? extra->opt : EmptyText();
}

void Attribute::set_opt(const ustring& value)
{
    if (value.empty()) {
        clear_opt();
        return;
    }
    if (!extra)
        extra = std::make_unique<AttributeExtra>();
    extra->opt = value;
}

void Attribute::clear_opt()
{
    if (!extra)
        return;
    extra->opt.clear();
    trim_extra();
}

// Mode 0 also reads as a local file event, so ask IsValid before the flag tests. A FileNode takes
// its name from this path, so clearing one still in a NamedList would make erase() look up an
// empty name.
void ClearAttribute(Attribute& attr)
{
    attr.type = Event::EV_EMPTY;
    attr.clear_hash();
    attr.path.clear();
    attr.mode = 0;
    attr.syncID = 0;
}

void ConvertEventToAttr(const Event& event, Attribute& attr)
{
    attr.type = event.m_type;
    attr.mode = event.m_mode;
    attr.syncID = event.m_sync_id;
    attr.maxSyncID = event.m_max_id;
    attr.sessID = event.m_sess_id;
    attr.path = event.m_path;
    attr.size = event.m_data_size;
    attr.mac_attr_size = event.m_mac_attr_size;
    attr.time = static_cast<int32_t>(event.m_time);
    attr.exec_bit = event.m_exec_bit;
    // The hash is left out of this test because set_hash below creates extra itself if the text
    // cannot be packed.
    if (event.m_opt.empty() && event.m_mac_attr_hash.empty() && event.m_privilege == NoPrivilege()) {
        attr.extra.reset();
    } else {
        if (!attr.extra)
            attr.extra = std::make_unique<AttributeExtra>();
        attr.extra->hash.clear();
        attr.extra->opt = event.m_opt;
        attr.extra->mac_attr_hash = event.m_mac_attr_hash;
        attr.extra->m_privilege = event.m_privilege;
    }
    // Must come last: run earlier, a hash kept as text would be lost to the reset or the clear
    // above.
    attr.set_hash(event.m_data_hash);
}

void ConvertAttrToEvent(const Attribute& attr, Event& event)
{
    event.m_type = attr.type;
    event.m_mode = attr.mode & ~static_cast<uint32_t>(EventList2::F_RENAME);
    event.m_sync_id = attr.syncID;
    event.m_max_id = attr.maxSyncID;
    event.m_sess_id = attr.sessID;
    attr.hash_into(event.m_data_hash);
    event.m_path = attr.path;
    event.m_data_size = attr.size;
    event.m_mac_attr_size = attr.mac_attr_size;
    // Undoes the signed storage: a time held as -1 comes out as 4294967295.
    event.m_time = static_cast<uint32_t>(attr.time);
    event.m_exec_bit = attr.exec_bit;
    if (attr.extra) {
        event.m_opt = attr.extra->opt;
        event.m_mac_attr_hash = attr.extra->mac_attr_hash;
        event.m_privilege = attr.extra->m_privilege;
    } else {
        // The event may still hold values from an earlier conversion, so absent fields are cleared
        // too.
        event.m_opt.clear();
        event.m_mac_attr_hash.clear();
        event.m_privilege.clear();
    }
}

} // namespace eventpool
