/*
 * Lets a test be written as a list of steps that push, pop, finish and inspect events in one pool.
 * The builder functions fill a Step with an operation and its expected result, and RunScenario
 * carries the steps out in order on a pool the caller owns. Popped events are remembered for the
 * length of one run, so a Finish or Retry must follow a step that was handed the same path and
 * kind.
 */
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "client/eventpool/event-list2.h"
#include "tests/client/eventpool/pool-test-support.h"

namespace pooltest {

// One step of a scripted run against a pool, with what it must give.
struct Step {
    enum Op {
        PUSH,
        POP_ANY,
        REDO_WITH,
        GIVES,
        NOTHING,
        FINISH,
        RETRY,
        GIVES_BACK,
        NOTHING_BACK,
        HOLDS,
        ABSENT,
        ORDER,
        ROOT_REFS,
        COUNTS
    };
    Op op = PUSH;
    // Which of these fields count depends on op: event is used by PUSH and REDO_WITH, status by
    // HOLDS, type by GIVES, order by ORDER, and local and server by ROOT_REFS and COUNTS. A field
    // set for another op is ignored without notice.
    Event event;
    std::string path;
    bool dir = false;
    uint32_t mode = 0;
    Event::Type type = Event::EV_EMPTY;
    EventList2::Status status = EventList2::WAITING;
    std::vector<std::string> order;
    int local = 0;
    int server = 0;
};

inline Step MakeStep(Step::Op op, const Event& event, const std::string& path)
{
    Step s;
    s.op = op;
    s.event = event;
    s.path = path;
    return s;
}

// The path is filled in just for the failure trace; the push itself works from the event.
inline Step PushStep(const Event& e)
{
    return MakeStep(Step::PUSH, e, Str(e.m_path));
}

// Accepts whichever event comes out, but remembers it, so a later step can still finish it by
// path.
inline Step PopAny()
{
    return MakeStep(Step::POP_ANY, Event(), "");
}

// Redo of an event built by the caller rather than one handed out.
inline Step RedoWith(const Event& e)
{
    return MakeStep(Step::REDO_WITH, e, Str(e.m_path));
}

// Pop() hands out the event of `path`, of the kind and with the exact mode given.
inline Step Gives(const char* path, uint32_t mode, Event::Type type = Event::EV_EMPTY)
{
    Step s = MakeStep(Step::GIVES, Event(), path);
    s.dir = (mode & D) != 0;
    s.mode = mode;
    // EV_EMPTY means no expectation: the type is compared only when another one is given.
    s.type = type;
    return s;
}

inline Step Nothing()
{
    return MakeStep(Step::NOTHING, Event(), "");
}

// DoneEvent of what was handed out for that path and kind.
inline Step Finish(const char* path, bool dir = false)
{
    Step s = MakeStep(Step::FINISH, Event(), path);
    s.dir = dir;
    return s;
}

// Redo of the event remembered for that path and kind. Unlike RedoWith, it stops the run if none
// was handed out.
inline Step Retry(const char* path, bool dir = false)
{
    Step s = MakeStep(Step::RETRY, Event(), path);
    s.dir = dir;
    return s;
}

inline Step GivesBack(const char* path, uint32_t mode)
{
    Step s = MakeStep(Step::GIVES_BACK, Event(), path);
    // The kind to ask for is read from the D bit of the expected mode, so a folder step must
    // include D.
    s.dir = (mode & D) != 0;
    s.mode = mode;
    return s;
}

// Asks about one path only, so it can hold while Pop() would still give events from elsewhere.
inline Step NothingBack(const char* path, bool dir = false)
{
    Step s = MakeStep(Step::NOTHING_BACK, Event(), path);
    s.dir = dir;
    return s;
}

// The mode is matched in full, so flags the pool adds, such as REN or VIRT, must be named: a node
// that carries REN fails an expected mode of 0.
inline Step Holds(const char* path, bool dir, EventList2::Status status, uint32_t mode)
{
    Step s = MakeStep(Step::HOLDS, Event(), path);
    s.dir = dir;
    s.status = status;
    s.mode = mode;
    return s;
}

inline Step Absent(const char* path, bool dir)
{
    Step s = MakeStep(Step::ABSENT, Event(), path);
    s.dir = dir;
    return s;
}

inline Step Order(const char* folder, bool dirs, std::vector<std::string> names)
{
    Step s = MakeStep(Step::ORDER, Event(), folder);
    s.dir = dirs;
    s.order = std::move(names);
    return s;
}

inline Step RootRefs(int local, int server)
{
    Step s = MakeStep(Step::ROOT_REFS, Event(), "/");
    s.local = local;
    s.server = server;
    return s;
}

inline Step Counts(int local, int server)
{
    Step s = MakeStep(Step::COUNTS, Event(), "");
    s.local = local;
    s.server = server;
    return s;
}

struct Scenario {
    const char* name;
    std::vector<Step> steps;
};

// googletest finds this through the namespace of Scenario, so it must stay beside the struct.
// Without it a failing parameter would be printed as raw bytes.
inline void PrintTo(const Scenario& scenario, std::ostream* os)
{
    *os << scenario.name;
}

// Runs the steps in order; what was handed out is kept per path and kind,
// so that later steps finish or retry exactly that event.
inline void RunScenario(EventList2& pool, const std::vector<Step>& steps)
{
    std::map<std::string, Event> handed;
    // The kind is part of the key, so "/a" becomes "/a#file" or "/a#dir" and events of both kinds
    // at one path do not overwrite each other.
    const auto key = [](const std::string& path, bool dir) { return path + (dir ? "#dir" : "#file"); };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " at " + s.path);
        Event out;
        EventList2::NodeInfo info;
        switch (s.op) {
        case Step::PUSH:
            ASSERT_EQ(pool.Push(s.event), 0);
            break;
        case Step::POP_ANY:
            ASSERT_EQ(pool.Pop(out), 0);
            handed[key(Str(out.m_path), out.isDir())] = out;
            break;
        case Step::REDO_WITH:
            ASSERT_EQ(pool.Redo(s.event), 0);
            break;
        case Step::GIVES:
            ASSERT_EQ(pool.Pop(out), 0);
            EXPECT_EQ(Str(out.m_path), s.path);
            EXPECT_EQ(out.m_mode, s.mode);
            if (s.type != Event::EV_EMPTY) {
                EXPECT_EQ(out.m_type, s.type);
            }
            // Stored under the path and kind that came out, not those expected. After a mismatch,
            // a later Finish for the expected path finds no entry and stops the run.
            handed[key(Str(out.m_path), out.isDir())] = out;
            break;
        case Step::NOTHING:
            // A marker goes in first because a failed Pop must leave its output alone; an empty
            // path could not show that it had been cleared.
            out.m_path = "untouched";
            EXPECT_EQ(pool.Pop(out), -1);
            EXPECT_EQ(Str(out.m_path), "untouched");
            break;
        case Step::FINISH:
            // Checked first because operator[] would otherwise add a default event to the map and
            // pass that to the pool.
            ASSERT_EQ(handed.count(key(s.path, s.dir)), 1u);
            EXPECT_EQ(pool.DoneEvent(handed[key(s.path, s.dir)]), 0);
            break;
        case Step::RETRY:
            ASSERT_EQ(handed.count(key(s.path, s.dir)), 1u);
            EXPECT_EQ(pool.Redo(handed[key(s.path, s.dir)]), 0);
            break;
        case Step::GIVES_BACK:
            ASSERT_EQ(pool.Pop(ustring(s.path), s.dir, out), 0);
            EXPECT_EQ(Str(out.m_path), s.path);
            EXPECT_EQ(out.m_mode, s.mode);
            // Replaces what was remembered for the path, so the next Finish or Retry passes on the
            // newer event.
            handed[key(s.path, s.dir)] = out;
            break;
        case Step::NOTHING_BACK:
            EXPECT_EQ(pool.Pop(ustring(s.path), s.dir, out), -1);
            break;
        case Step::HOLDS:
            ASSERT_EQ(pool.Inspect(ustring(s.path), s.dir, info), 0);
            EXPECT_EQ(info.status, s.status);
            EXPECT_EQ(info.event.m_mode, s.mode);
            break;
        case Step::ABSENT:
            EXPECT_EQ(pool.Inspect(ustring(s.path), s.dir, info), -1);
            break;
        case Step::ORDER:
            EXPECT_EQ(Names(pool, s.path.c_str(), s.dir), s.order);
            break;
        case Step::ROOT_REFS:
            ASSERT_EQ(pool.Inspect(ustring("/"), true, info), 0);
            EXPECT_EQ(info.refLocalCount, s.local);
            EXPECT_EQ(info.refServerCount, s.server);
            break;
        case Step::COUNTS:
            EXPECT_EQ(pool.GetLocalEventCount(), s.local);
            EXPECT_EQ(pool.GetServerEventCount(), s.server);
            break;
        }
        // A failed ASSERT above already returns from this function but does not end the test that
        // called it. If that test goes on to another scenario, this check ends it after its first
        // step.
        if (testing::Test::HasFatalFailure())
            return;
    }
}

} // namespace pooltest
