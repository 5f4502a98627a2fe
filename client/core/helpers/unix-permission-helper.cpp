/*
 * Formats Unix ownership as text and reduces a mode to one execute bit; the two permission
 * conversions only log and return 0.
 */
#include "client/core/helpers/unix-permission-helper.h"

#include <string>

#include "client/core/helpers/helpers-internal.h"
#include "lib/log/logger.h"

ustring UnixPermissionHelper::MakeHash(uint32_t uid, uint32_t gid, uint32_t mode)
{
    return ustring(std::to_string(uid) + "+" + std::to_string(gid) + "+" + std::to_string(mode));
}

int UnixPermissionHelper::UnixModeToExecBit(uint32_t mode)
{
    // 0110 tests the owner's and group's execute bits, the last bit the others': 0640 gives 0,
    // 0601 gives 1.
    return (mode & 0110) != 0 ? 1 : static_cast<int>(mode & 1);
}

uint32_t UnixPermissionHelper::PermissionToUnixMode(uint32_t /*perm*/)
{
    LOG_CRIT(kComp, "PermissionToUnixMode is not implemented on this platform.");
    return 0;
}

uint32_t UnixPermissionHelper::UnixModeToPermission(uint32_t /*mode*/)
{
    LOG_CRIT(kComp, "UnixModeToPermission is not implemented on this platform.");
    return 0;
}
