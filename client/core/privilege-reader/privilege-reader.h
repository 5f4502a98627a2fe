#pragma once

#include "client/event/event.h"
#include "protocol/pobject.h"

// The privileges of a path as the server protocol carries them: members
// "unix_perm" (uid, gid, mode), "quillmar_acl" (acl and its hash) and
// "share_priv" (disabled, deny_list, ro_list, rw_list and their hash). A
// member or value that is missing reads as empty; "disabled" reads as 0 or 1,
// as the event database has always recorded it.
namespace PrivilegeReader {

// All three members of a server change record or reply.
Event::PrivilegeAttr Read(const PObject& record);

// One member each. hash_key names the hash: "hash" from the server,
// "local_hash" in an upload request.
Event::PrivilegeAttr::UnixMode ReadUnixMode(const PObject& unix_perm);
Event::PrivilegeAttr::QuilACL ReadQuilACL(const PObject& acl, const char* hash_key);
Event::PrivilegeAttr::SharePrivilege ReadSharePrivilege(const PObject& share, const char* hash_key);

} // namespace PrivilegeReader
