#pragma once

#include <cstdint>

#include "protocol/pobject.h"
#include "ustring/ustring.h"

// One path's last synchronised state, as seen locally and on the server: one
// row of event_table in memory. Every field but signaturePath is the column
// of the same name.
struct DBFileInfo {
    int32_t isExist = 0;
    uint64_t syncID = 0;
    uint64_t maxSyncID = 0;
    int32_t fileType = 0; // 0 file, 1 directory
    uint64_t fileSize = 0;
    ustring fileCheckSum;
    uint32_t fileModTime = 0;
    uint32_t localFileModTime = 0;
    uint32_t execBit = 0;
    uint32_t serverExecBit = 0;
    ustring macHash;
    uint32_t unixUid = 0;
    uint32_t unixGid = 0;
    uint32_t unixMode = 0;
    ustring unixHash;
    uint32_t serverUnixUid = 0;
    uint32_t serverUnixGid = 0;
    uint32_t serverUnixMode = 0;
    ustring aclAttribute;
    ustring aclHash;
    ustring serverAclAttribute;
    ustring serverAclHash;
    uint32_t sharePrivDisabled = 0;
    ustring sharePrivDenyList;
    ustring sharePrivRoList;
    ustring sharePrivRwList;
    ustring sharePrivHash;
    uint32_t serverSharePrivDisabled = 0;
    ustring serverSharePrivDenyList;
    ustring serverSharePrivRoList;
    ustring serverSharePrivRwList;
    ustring serverSharePrivHash;
    uint64_t inode = 0;
    ustring path;
    // Writing: a new signature file to store for the path, or empty.
    // Reading: where the path's signature lies in the store; empty for folders.
    ustring signaturePath;

    void Clear() { *this = DBFileInfo(); }
    bool IsFile() const { return fileType == 0; }
    bool IsDir() const { return fileType == 1; }
    // Every field but localFileModTime, under its own name, for debug logs.
    PObject ToPObject() const;
};
