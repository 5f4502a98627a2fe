/*
 * Turns one file record into a PObject keyed by column name. Each key is written whatever its
 * value, so a zero or empty field still gets its entry. Both privilege sets go through one helper,
 * whose prefix keeps the server's entries from overwriting the local ones.
 */
#include "client/eventdb/db-file-info.h"

#include <cctype>
#include <string>

namespace {

// A side's privileges under their column names: "unixUid" … on the local
// side, "serverUnixUid" … on the server's.
void PutPrivilege(PObject& o, bool server, const Event::PrivilegeAttr& p)
{
    // The column name must not be empty, because its first letter is rewritten: "aclHash" becomes
    // "AclHash" and then "serverAclHash".
    const auto key = [server](std::string column) {
        if (server) {
            // toupper is undefined for negative values other than EOF, hence the inner cast to
            // unsigned char.
            column[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(column[0])));
            column.insert(0, "server");
        }
        return PObject::string_type(column);
    };
    o[key("unixUid")] = p.unix_mode.uid;
    o[key("unixGid")] = p.unix_mode.gid;
    o[key("unixMode")] = p.unix_mode.mode;
    o[key("aclAttribute")] = p.quil_acl.quil_acl;
    o[key("aclHash")] = p.quil_acl.quil_acl_hash;
    // The signed field is stored as unsigned: 1 stays 1, but -1 would come out as 4294967295.
    o[key("sharePrivDisabled")] = static_cast<uint32_t>(p.share_priv.share_priv_disabled);
    o[key("sharePrivDenyList")] = p.share_priv.share_priv_deny_list;
    o[key("sharePrivRoList")] = p.share_priv.share_priv_ro_list;
    o[key("sharePrivRwList")] = p.share_priv.share_priv_rw_list;
    o[key("sharePrivHash")] = p.share_priv.share_priv_hash;
}

} // namespace

PObject DBFileInfo::ToPObject() const
{
    PObject o;
    o["isExist"] = isExist;
    o["syncID"] = syncID;
    o["maxSyncID"] = maxSyncID;
    o["fileType"] = fileType;
    o["fileSize"] = fileSize;
    o["fileCheckSum"] = fileCheckSum;
    o["fileModTime"] = fileModTime;
    o["execBit"] = execBit;
    o["serverExecBit"] = serverExecBit;
    o["macHash"] = macHash;
    PutPrivilege(o, false, privilege);
    o["unixHash"] = unixHash;
    PutPrivilege(o, true, serverPrivilege);
    o["inode"] = inode;
    o["path"] = path;
    o["signaturePath"] = signaturePath;
    return o;
}
