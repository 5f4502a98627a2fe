/*
 * Turns the privilege members of a protocol record into the event database's attribute structs.
 * Read hands each of the three members to a reader of its own, so a caller that holds just one
 * member can use that reader alone.
 */
#include "client/core/privilege-reader/privilege-reader.h"

namespace PrivilegeReader {

Event::PrivilegeAttr Read(const PObject& record)
{
    Event::PrivilegeAttr privilege;
    privilege.unix_mode = ReadUnixMode(record["unix_perm"]);
    // Server records keep both hashes under "hash"; the readers take the name as an argument
    // because an upload request names it "local_hash".
    privilege.quil_acl = ReadQuilACL(record["quillmar_acl"], "hash");
    privilege.share_priv = ReadSharePrivilege(record["share_priv"], "hash");
    return privilege;
}

Event::PrivilegeAttr::UnixMode ReadUnixMode(const PObject& unix_perm)
{
    Event::PrivilegeAttr::UnixMode mode;
    mode.uid = unix_perm["uid"].asUInt32();
    mode.gid = unix_perm["gid"].asUInt32();
    mode.mode = unix_perm["mode"].asUInt32();
    return mode;
}

Event::PrivilegeAttr::QuilACL ReadQuilACL(const PObject& acl, const char* hash_key)
{
    Event::PrivilegeAttr::QuilACL read;
    read.quil_acl = acl["acl"].asString();
    read.quil_acl_hash = acl[hash_key].asString();
    return read;
}

Event::PrivilegeAttr::SharePrivilege ReadSharePrivilege(const PObject& share, const char* hash_key)
{
    Event::PrivilegeAttr::SharePrivilege read;
    read.share_priv_disabled = share["disabled"].asBool() ? 1 : 0;
    read.share_priv_deny_list = share["deny_list"].asString();
    read.share_priv_ro_list = share["ro_list"].asString();
    read.share_priv_rw_list = share["rw_list"].asString();
    read.share_priv_hash = share[hash_key].asString();
    return read;
}

} // namespace PrivilegeReader
