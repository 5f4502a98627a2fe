/*
 * Drives one event pool through push, pop and done at three log levels, then searches the log file
 * for the text of the events. The fixture writes the level file and points the logger at a file in
 * a temporary folder; the body runs the pool calls first and reads the log once at the end.
 */
#include <gtest/gtest.h>
#include <string>

#include "client/event/event.h"
#include "client/eventpool/event-list2.h"
#include "lib/log/logger.h"
#include "tests/client/eventpool/pool-test-support.h"
#include "tests/support/temp-dir.h"

namespace {

using pooltest::Ev;

// The pool's lines logged to a file at the given level of "event_list_debug";
// the logger goes back to standard error with the default level after.
class PoolLogTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        dvtest::WriteFile(dir / "levels", "event_list_debug=" + std::to_string(GetParam()) + "\n");
        ASSERT_EQ(
            Logger::Initialize(Logger::FILE_LOGGER, (dir / "log").c_str(), (dir / "levels").c_str(), 50), 0);
    }
    void TearDown() override
    {
        // TearDown runs before dir is destroyed, so the logger is told to leave the log file while
        // the folder object still exists.
        dvtest::WriteFile(dir / "levels", "");
        Logger::Initialize(Logger::STDERR_LOGGER, "", (dir / "levels").c_str(), 50);
    }
    std::string Log() const { return dvtest::ReadFile(dir / "log"); }

    dvtest::TempDir dir;
};

TEST_P(PoolLogTest, EventTextsAppearOnlyWhenTheirLevelIsOn)
{
    const Event pushed = Ev(Event::EV_MODIFY, "/a/file.txt");
    const std::string text = pushed.toString().str();
    EventList2 pool;
    ASSERT_EQ(pool.Push(pushed), 0);
    pool.Print();
    Event first;
    ASSERT_EQ(pool.Pop(first), 0);
    // Changed on the server while it ran: the merged event goes back.
    ASSERT_EQ(pool.Push(Ev(Event::EV_MODIFY, "/a/file.txt", Event::F_SERVER, 5)), 0);
    Event out;
    ASSERT_EQ(pool.Pop(ustring("/a/file.txt"), false, out), 0);
    ASSERT_EQ(pool.DoneEvent(out), 0);

    const std::string log = Log();
    const bool info = GetParam() >= Logger::L_INFO;
    const bool debug = GetParam() >= Logger::L_DEBUG;
    // Both sides are booleans, so a line that shows up at a level which should suppress it fails
    // as surely as a missing one. Push and pop lines are expected from L_INFO up, the done line
    // and the printed tree from L_DEBUG up.
    EXPECT_EQ(log.find("[Push Event] = [" + text + "]") != std::string::npos, info) << log;
    EXPECT_EQ(log.find("[Pop Event] = [" + out.toString().str() + "]") != std::string::npos, info) << log;
    EXPECT_EQ(log.find("DoneEvent ret = [0], " + out.toString().str()) != std::string::npos, debug) << log;
    EXPECT_EQ(log.find("+ file.txt, mode = ") != std::string::npos, debug) << log;
}

INSTANTIATE_TEST_SUITE_P(Levels, PoolLogTest,
                         ::testing::Values(Logger::L_WARNING, Logger::L_INFO, Logger::L_DEBUG));

} // namespace
