/*
 * Checks that the 16-bit session id counter starts at 1, passes over 0 and the ids its caller's
 * predicate reports open, and gives up once every id is taken.
 */
#include "libquilpunch/session-ids.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using LibPunch::SessionIds;

namespace {

std::vector<uint16_t> Take(SessionIds& ids, const std::set<uint16_t>& live, int count)
{
    std::vector<uint16_t> out;
    for (int i = 0; i < count; ++i) {
        uint16_t id = 0;
        if (!ids.Next([&](uint16_t candidate) { return live.count(candidate) != 0; }, id))
            break;
        out.push_back(id);
    }
    return out;
}

TEST(SessionIdsTest, IdsWrapPastZeroAndTheIdsStillOpen)
{
    SessionIds fresh;
    EXPECT_EQ(Take(fresh, {}, 3), (std::vector<uint16_t>{1, 2, 3})) << "the first id stays 1";

    // Near the top, with connections 1, 2 and 65535 still open.
    SessionIds ids(65533);
    // From 65533 the counter gives 65533 and 65534, passes over the open 65535, then 0, then the
    // open 1 and 2, and lands on 3.
    EXPECT_EQ(Take(ids, {1, 2, 65535}, 3), (std::vector<uint16_t>{65533, 65534, 3}));
}

TEST(SessionIdsTest, NoIdIsHandedOutWhenAllAreOpen)
{
    SessionIds ids(40000);
    uint16_t id = 7;
    EXPECT_FALSE(ids.Next([](uint16_t) { return true; }, id));
    EXPECT_EQ(id, 7) << "untouched";
    // One freed: found wherever the counter stands.
    EXPECT_TRUE(ids.Next([](uint16_t candidate) { return candidate != 12; }, id));
    EXPECT_EQ(id, 12);
}

} // namespace
