#include "client/eventdb/db-file-info.h"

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
    o["unixUid"] = unixUid;
    o["unixGid"] = unixGid;
    o["unixMode"] = unixMode;
    o["unixHash"] = unixHash;
    o["serverUnixUid"] = serverUnixUid;
    o["serverUnixGid"] = serverUnixGid;
    o["serverUnixMode"] = serverUnixMode;
    o["aclAttribute"] = aclAttribute;
    o["aclHash"] = aclHash;
    o["serverAclAttribute"] = serverAclAttribute;
    o["serverAclHash"] = serverAclHash;
    o["sharePrivDisabled"] = sharePrivDisabled;
    o["sharePrivDenyList"] = sharePrivDenyList;
    o["sharePrivRoList"] = sharePrivRoList;
    o["sharePrivRwList"] = sharePrivRwList;
    o["sharePrivHash"] = sharePrivHash;
    o["serverSharePrivDisabled"] = serverSharePrivDisabled;
    o["serverSharePrivDenyList"] = serverSharePrivDenyList;
    o["serverSharePrivRoList"] = serverSharePrivRoList;
    o["serverSharePrivRwList"] = serverSharePrivRwList;
    o["serverSharePrivHash"] = serverSharePrivHash;
    o["inode"] = inode;
    o["path"] = path;
    o["signaturePath"] = signaturePath;
    return o;
}
