/*
 * Resets, swaps, compares and prints events. Clearing and swapping an event work on the whole
 * value, so they follow the field list of the class by themselves, while the comparisons and the
 * privilege resets name their fields one by one and must be extended by hand when a field is
 * added. The log line joins a type name, a flag word and the raw field values.
 */
#include "client/event/event.h"

#include <sstream>
#include <utility>

namespace {

const char* TypeName(Event::Type type)
{
    // Indexed by the numeric value of Event::Type, so the order must follow the enum, and a new
    // type needs its entry at the matching position.
    static const char* const kNames[] = {"EV_EMPTY", "EV_ADD", "EV_REMOVE", "EV_MODIFY", "EV_RENAME"};
    // A type read from a damaged row must not index past the table.
    const auto index = static_cast<uint32_t>(type);
    // The unsigned index covers both bad ends with one check: -1 turns into 4294967295 and, like
    // 5, lies outside the five entries, so it gives "EV_UNKNOWN".
    return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : "EV_UNKNOWN";
}

std::string FlagWord(uint32_t mode)
{
    // Clear bits are spelled out here as well: mode 0 reads "local,file", and mode 11 (F_DIR,
    // F_SERVER and F_RESCAN) reads "server,dir,rescan".
    std::string word = (mode & Event::F_SERVER) ? "server" : "local";
    word += (mode & Event::F_DIR) ? ",dir" : ",file";
    if (mode & Event::F_EXPAND)
        word += ",expand";
    if (mode & Event::F_RESCAN)
        word += ",rescan";
    // The plain and the _STAT bit share one word, so a log line does not tell them apart; with
    // both set the word still appears once.
    if (mode & (Event::F_SERVER_SUBDIR_RESCAN | Event::F_SERVER_SUBDIR_RESCAN_STAT))
        word += ",server_sub_dir_rescan";
    if (mode & (Event::F_LOCAL_SUBDIR_RESCAN | Event::F_LOCAL_SUBDIR_RESCAN_STAT))
        word += ",local_sub_dir_rescan";
    return word;
}

} // namespace

void Event::PrivilegeAttr::UnixMode::clear()
{
    uid = 0;
    gid = 0;
    mode = 0;
}

void Event::PrivilegeAttr::QuilACL::clear()
{
    quil_acl.clear();
    quil_acl_hash.clear();
}

void Event::PrivilegeAttr::SharePrivilege::clear()
{
    share_priv_disabled = 0;
    share_priv_deny_list.clear();
    share_priv_ro_list.clear();
    share_priv_rw_list.clear();
    share_priv_hash.clear();
}

void Event::PrivilegeAttr::clear()
{
    unix_mode.clear();
    quil_acl.clear();
    share_priv.clear();
}

// Assigning a fresh Event takes the defaults from the class, so the type goes back to EV_EMPTY and
// a field added later is reset too.
void Event::clear()
{
    *this = Event();
}

void Event::swap(Event& other)
{
    // The old value must be moved out before the next line overwrites it; other receives it last.
    Event held(std::move(*this));
    *this = std::move(other);
    other = std::move(held);
}

ustring Event::toString() const
{
    std::ostringstream out;
    // A rename shows its two paths in place of the sync id and the flag word; the exec bit and the
    // privileges follow for every type.
    out << "Event<" << TypeName(m_type) << ">: ";
    if (m_type == EV_RENAME)
        out << "from '" << m_path << "', to '" << m_opt << "'";
    else
        out << "[" << m_sync_id << "] " << m_path << " (" << FlagWord(m_mode) << ")";
    // Depends on F_DIR alone, so the rename of a file shows its size and hash too.
    if (!isDir())
        out << " size = " << m_data_size << ", hash = " << m_data_hash;
    const PrivilegeAttr& p = m_privilege;
    out << " exec_bit = " << m_exec_bit << " uid = " << p.unix_mode.uid << " gid = " << p.unix_mode.gid
        << " mode = " << p.unix_mode.mode << " acl = " << p.quil_acl.quil_acl
        << " acl_hash = " << p.quil_acl.quil_acl_hash
        << " share_priv_disabled = " << p.share_priv.share_priv_disabled
        << " share_priv_deny_list = " << p.share_priv.share_priv_deny_list
        << " share_priv_ro_list = " << p.share_priv.share_priv_ro_list
        << " share_priv_rw_list = " << p.share_priv.share_priv_rw_list
        << " share_priv_hash = " << p.share_priv.share_priv_hash;
    return ustring(out.str());
}

bool operator==(const Event::PrivilegeAttr& a, const Event::PrivilegeAttr& b)
{
    return a.unix_mode.uid == b.unix_mode.uid && a.unix_mode.gid == b.unix_mode.gid &&
           a.unix_mode.mode == b.unix_mode.mode && a.quil_acl.quil_acl == b.quil_acl.quil_acl &&
           a.quil_acl.quil_acl_hash == b.quil_acl.quil_acl_hash &&
           a.share_priv.share_priv_disabled == b.share_priv.share_priv_disabled &&
           a.share_priv.share_priv_deny_list == b.share_priv.share_priv_deny_list &&
           a.share_priv.share_priv_ro_list == b.share_priv.share_priv_ro_list &&
           a.share_priv.share_priv_rw_list == b.share_priv.share_priv_rw_list &&
           a.share_priv.share_priv_hash == b.share_priv.share_priv_hash;
}

bool operator!=(const Event::PrivilegeAttr& a, const Event::PrivilegeAttr& b)
{
    return !(a == b);
}

// Covers every field, ids and time included, so the same change of a path held under two sync ids
// compares unequal.
bool operator==(const Event& a, const Event& b)
{
    return a.m_type == b.m_type && a.m_mode == b.m_mode && a.m_sync_id == b.m_sync_id &&
           a.m_max_id == b.m_max_id && a.m_data_size == b.m_data_size && a.m_time == b.m_time &&
           a.m_data_hash == b.m_data_hash && a.m_path == b.m_path && a.m_opt == b.m_opt &&
           a.m_mac_attr_hash == b.m_mac_attr_hash && a.m_mac_attr_size == b.m_mac_attr_size &&
           a.m_sess_id == b.m_sess_id && a.m_exec_bit == b.m_exec_bit && a.m_privilege == b.m_privilege;
}

bool operator!=(const Event& a, const Event& b)
{
    return !(a == b);
}
