#include "client/core/worker/internal/idle-memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/client/core/daemon/session-fixture.h"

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

class IdleReleaseTest : public dvtest::SessionFixture {
protected:
    void TearDown() override
    {
        FileStatusDB::setGroupCommit(std::chrono::milliseconds(0), 0);
        SessionFixture::TearDown();
    }
};

// Groups far younger than their age: only the release commits them, the
// records first, and nothing of the burst stays uncommitted once the last
// worker is idle.
TEST_F(IdleReleaseTest, TheLastWorkerToLeaveCommitsTheOpenGroups)
{
    entry.event_db->setGroupCommit(std::chrono::hours(1), 1000);
    FileStatusDB::setGroupCommit(std::chrono::hours(1), 1000);
    Row("/a", 3);
    FileStatusInfo status;
    status.path = "/a";
    status.syncStatus = FSTAT_SYNCED;
    ASSERT_EQ(FileStatusDB::setFileSyncStat(status), 0);
    ASSERT_TRUE(entry.event_db->commitPending());
    ASSERT_TRUE(FileStatusDB::commitPending());
    const uint64_t status_commits = FileStatusDB::commitCount();
    IdleMemory count;
    count.Enter();
    count.Leave();
    EXPECT_FALSE(entry.event_db->commitPending());
    EXPECT_FALSE(FileStatusDB::commitPending());
    EXPECT_EQ(FileStatusDB::commitCount(), status_commits + 1);
}

} // namespace
