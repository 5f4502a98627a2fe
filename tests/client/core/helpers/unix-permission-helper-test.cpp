/*
 * Checks the exec bit drawn from a mode and the text joined from three numbers.
 */
#include <gtest/gtest.h>

#include "client/core/helpers/unix-permission-helper.h"

namespace {

TEST(UnixPermissionHelper, ExecBitOfAnyExecutePermission)
{
    struct Case {
        uint32_t mode;
        // One execute bit is enough, whoever holds it: 0654 has it for the group alone.
        int bit;
    } cases[] = {{0644, 0}, {0744, 1}, {0645, 1}, {0654, 1}, {0600, 0}, {0100, 1}, {0001, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(UnixPermissionHelper::UnixModeToExecBit(c.mode), c.bit) << std::oct << c.mode;
}

TEST(UnixPermissionHelper, HashJoinsTheThreeNumbers)
{
    EXPECT_EQ(UnixPermissionHelper::MakeHash(1026, 100, 493), "1026+100+493");
    EXPECT_EQ(UnixPermissionHelper::PermissionToUnixMode(7), 0u);
    EXPECT_EQ(UnixPermissionHelper::UnixModeToPermission(0755), 0u);
}

} // namespace
