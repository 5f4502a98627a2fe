#pragma once

#include <cstdint>

#include "ustring/ustring.h"

// Unix owner, group and mode values as the server protocol carries them.
class UnixPermissionHelper {
public:
    // "uid+gid+mode" in decimal, as 1026+100+493.
    static ustring MakeHash(uint32_t uid, uint32_t gid, uint32_t mode);
    // 1 when the owner, group or others may execute.
    static int UnixModeToExecBit(uint32_t mode);
    // Not available on this platform: 0 after a CRIT line.
    static uint32_t PermissionToUnixMode(uint32_t perm);
    static uint32_t UnixModeToPermission(uint32_t mode);
};
