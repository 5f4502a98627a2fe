#include "client/core/idle-memory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each step: 'E' for Enter, 'L' for Leave; releases: how many times the
// count ran its release over the steps.
struct Case {
    const char* steps;
    int releases;
};

TEST(IdleMemoryTest, TheLastWorkerToLeaveReleases)
{
    const Case cases[] = {
        {"EL", 1},
        {"EELL", 1},
        {"ELEL", 2},
        {"EELEL", 0},
        // A Leave without an Enter neither releases nor lets the count go
        // below zero.
        {"LEL", 1},
        {"LL", 0},
    };
    for (const Case& c : cases) {
        int releases = 0;
        IdleMemory count([&] { ++releases; });
        for (const char step : std::string(c.steps))
            step == 'E' ? count.Enter() : count.Leave();
        EXPECT_EQ(releases, c.releases) << c.steps;
    }
}

} // namespace
