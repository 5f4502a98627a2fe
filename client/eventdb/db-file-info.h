#pragma once

#include <cstdint>

#include "client/event/event.h"
#include "protocol/pobject.h"
#include "ustring/ustring.h"

// One path's last synchronised state, as seen locally and on the server: one
// row of event_table in memory. Every field but signaturePath and the two
// privileges is the column of the same name.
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
    // The privileges last recorded on each side: the columns unixUid …
    // sharePrivHash and serverUnixUid … serverSharePrivHash. A server view
    // of the row (getServerEventByPath) holds the server's in privilege.
    Event::PrivilegeAttr privilege;
    Event::PrivilegeAttr serverPrivilege;
    // The local side's hash of its Unix mode; the server side has none.
    ustring unixHash;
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
