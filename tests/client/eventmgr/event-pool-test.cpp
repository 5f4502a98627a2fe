/*
 * Checks how event_pool orders, counts and drops events, calling the pool directly with no manager
 * around it. Tree events are handed out ahead of expands, which wait in a queue of their own. The
 * tests pop events but never finish them, so a popped tree event stays in the size and can hold
 * back events below its path. push answers 1 for an event taken, 0 for one ignored and -1 for a
 * path the tree refuses.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "client/eventmgr/event-pool.h"
#include "tests/client/eventmgr/manager-test-support.h"

namespace {

using namespace mgrtest;

// Pops until the pool gives nothing, returning the paths in hand-out order.
std::vector<std::string> Drain(event_pool& pool)
{
    // Nothing popped here is ever marked done, so an event held back by a handed-out one would be
    // absent from the result and still in the pool.
    std::vector<std::string> paths;
    Event out;
    while (pool.pop(out) == 1)
        paths.push_back(Str(out.m_path));
    return paths;
}

TEST(EventPool, NewPoolIsEmpty)
{
    event_pool pool("/home/u/sync");
    EXPECT_TRUE(pool.is_empty());
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_FALSE(pool.is_in_ready_queue);
    Event out;
    EXPECT_EQ(pool.pop(out), 0u);
}

TEST(EventPool, TreeEventsGoBeforeExpandsWhichKeepArrivalOrder)
{
    event_pool pool("/r");
    EXPECT_EQ(pool.push(Expand(1, "/x")), 1);
    EXPECT_EQ(pool.push(Modify(1, "/a")), 1);
    EXPECT_EQ(pool.push(Expand(1, "/y")), 1);
    EXPECT_EQ(pool.push(Modify(1, "/b", S, 3)), 1);
    EXPECT_EQ(pool.size(), 4u);
    // These two counts cover tree events alone: of the four events, "/a" is the local one and "/b"
    // the server one, and the expands appear in neither.
    EXPECT_EQ(pool.get_local_event_count(), 1u);
    EXPECT_EQ(pool.get_server_event_count(), 1u);

    EXPECT_EQ(Drain(pool), (std::vector<std::string>{"/a", "/b", "/x", "/y"}));
    // Tree events count until they are done; handed-out expands are gone.
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_FALSE(pool.is_empty());
    EXPECT_TRUE(pool.expand_events.empty());
}

TEST(EventPool, ExpandWaitsWhileTheTreeHasNothingReady)
{
    event_pool pool("/r");
    pool.push(Modify(1, "/d", D));
    pool.push(Modify(1, "/d/f"));
    Event out;
    ASSERT_EQ(pool.pop(out), 1u);
    EXPECT_EQ(Str(out.m_path), "/d");
    pool.push(Expand(1, "/e"));
    // The file inside the running folder is held back, so the expand goes.
    ASSERT_EQ(pool.pop(out), 1u);
    EXPECT_EQ(Str(out.m_path), "/e");
    EXPECT_TRUE(out.isExpand());
    // "/d/f" stays held because "/d" was popped and never finished, so the pool gives nothing
    // although it is not empty.
    EXPECT_EQ(pool.pop(out), 0u);
}

// last is the request pushed after "/a" and "/b"; queued is the expand queue expected afterwards,
// in order.
struct ExpandCase {
    const char* name;
    Event last;
    std::vector<std::string> queued;
};

// GoogleTest finds this by argument lookup and prints the row's name in place of its raw bytes.
void PrintTo(const ExpandCase& row, std::ostream* os)
{
    *os << row.name;
}

class ExpandQueue : public testing::TestWithParam<ExpandCase> {};

// Two expands are queued, then one more request arrives.
TEST_P(ExpandQueue, OnlyAWholeFolderRescanEmptiesTheQueue)
{
    event_pool pool("/r");
    pool.push(Expand(1, "/a"));
    pool.push(Expand(1, "/b"));
    pool.push(GetParam().last);
    std::vector<std::string> queued;
    for (const Event& e : pool.expand_events)
        queued.push_back(Str(e.m_path));
    EXPECT_EQ(queued, GetParam().queued);
    // No tree event is pushed here, so the size has to equal the queue's length.
    EXPECT_EQ(pool.size(), queued.size());
}

// Only a rescan of "/" replaces what is queued, whatever merge or server flag comes with it. A
// rescan of "/c" or a plain expand of "/" joins the end, giving three entries.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExpandQueue,
    testing::Values(ExpandCase{"RescanOfRoot", Expand(1, "/", R), {"/"}},
                    ExpandCase{"MergingRescanOfRoot", Expand(1, "/", R | Event::F_MERGE), {"/"}},
                    ExpandCase{"RescanOfFolder", Expand(1, "/c", R), {"/a", "/b", "/c"}},
                    ExpandCase{"ExpandOfRoot", Expand(1, "/"), {"/a", "/b", "/"}},
                    ExpandCase{"ServerRescanOfRoot", Expand(1, "/", R | S), {"/"}}),
    [](const testing::TestParamInfo<ExpandCase>& info) { return std::string(info.param.name); });

TEST(EventPool, IgnoresEmptyEventsAndExpandsOfFiles)
{
    event_pool pool("/r");
    EXPECT_EQ(pool.push(Ev(1, Event::EV_EMPTY, "/a")), 0);
    // The expand flag without the folder flag is ignored, and adding the rescan flag does not
    // change that.
    EXPECT_EQ(pool.push(Ev(1, Event::EV_CREATE, "/f", X)), 0);
    EXPECT_EQ(pool.push(Ev(1, Event::EV_CREATE, "/f", X | R)), 0);
    EXPECT_TRUE(pool.is_empty());
    EXPECT_EQ(pool.size(), 0u);
}

TEST(EventPool, ReportsAPathTheTreeRefuses)
{
    event_pool pool("/r");
    EXPECT_EQ(pool.push(Modify(1, "/a/")), -1);
    EXPECT_TRUE(pool.is_empty());
}

TEST(EventPool, ClearDropsTreeAndExpands)
{
    event_pool pool("/r");
    pool.push(Modify(1, "/a"));
    pool.push(Modify(1, "/b", S, 2));
    pool.push(Expand(1, "/x"));
    Event out;
    // One tree event is handed out and left unfinished, so the checks below show that clear also
    // drops running events, which would otherwise still count.
    ASSERT_EQ(pool.pop(out), 1u);
    pool.clear();
    EXPECT_TRUE(pool.is_empty());
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_EQ(pool.pop(out), 0u);
}

} // namespace
