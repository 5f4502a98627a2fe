// The session commands through the command thread of the app in process,
// on sessions set up by "add_session": what they store in the registry,
// queue in the event pools, ask of the stand-in tasks and do on disk.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/daemon-services/registry.h"
#include "client/core/daemon/internal/long-poll-manager.h"
#include "client/core/daemon/internal/syncer.h"
#include "client/core/worker/worker.h"
#include "client/eventdb/file-event-db.h"
#include "client/eventmgr/event-manager.h"
#include "tests/client/core/daemon/driftvale-app-fixture.h"
#include "tests/support/working-path.h"

namespace {

using dvtest::CountOf;
using dvtest::IsBareAck;
using dvtest::ReadFile;
using dvtest::Request;
using dvtest::WriteFile;

// A list file that loads but holds no rules. Tests that need a rule append a section to it.
constexpr char kFilter[] = "[Version]\nmajor = 1\nminor = 1\n";

using dvtest::Exists;

// The helpers that read the log return everything since the start, so a test notes the size before
// a command and asks for the rest after it: of five entries with from at 3, the last two. A from
// beyond the end gives an empty list instead of an iterator out of range.
template <typename T>
std::vector<T> Since(const std::vector<T>& all, size_t from)
{
    return std::vector<T>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
}

// The id goes in as a number; the reload test that needs it as text builds its request by hand.
PObject WithSession(const char* action, uint64_t sess_id)
{
    PObject request = Request(action);
    request["session_id"] = sess_id;
    return request;
}

// Each test sends a request with Command and then looks for its effects in the registry through
// Find, in the event pools through DrainEvents, and in the log, which is where the calls to the
// workers, the syncer and the long poll can be read.
class SessionCommandsTest : public dvtest::DriftvaleAppTest {
protected:
    // The test takes the queued events itself; a worker would race it.
    SessionCommandsTest() { worker_count = "0"; }

    void SetUp() override
    {
        DriftvaleAppTest::SetUp();
        // A failed ASSERT in SetUp keeps the test body from running, so no session command is sent
        // unless the link was acknowledged.
        ASSERT_TRUE(IsBareAck(Command(Request("link"))));
    }
    void TearDown() override
    {
        // No worker runs here and the event manager is shared by the whole process, so events left
        // in the pools could turn up in the next test.
        DrainEvents();
        DriftvaleAppTest::TearDown();
    }

    // Folder and Config derive the paths from the id alone, so a test can name a session's files
    // again after the session has been removed.
    std::string Folder(uint64_t sess_id) const { return conf / ("Drift" + std::to_string(sess_id)); }
    std::string Config(uint64_t sess_id) const { return conf / ("config" + std::to_string(sess_id)); }

    // A session with its folders and empty lists, registered paused.
    void AddSession(uint64_t sess_id, uint64_t conn_id)
    {
        // All of this has to be on disk before the request below names it; conf comes after the
        // folder that holds it.
        ASSERT_EQ(mkdir(Config(sess_id).c_str(), 0700), 0);
        ASSERT_EQ(mkdir((Config(sess_id) + "/conf").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(Folder(sess_id).c_str(), 0700), 0);
        for (const char* list : {"blacklist", "whitelist", "force-hash-check-list"})
            WriteFile(Config(sess_id) + "/conf/" + list + ".filter", kFilter);
        PObject request = Request("add_session");
        request["connection_id"] = conn_id;
        request["session_id"] = sess_id;
        request["view_id"] = uint64_t{11};
        request["config_path"] = Config(sess_id);
        request["sync_folder"] = Folder(sess_id);
        // On failure this leaves only the helper, and the test goes on without the session.
        ASSERT_TRUE(IsBareAck(Command(request)));
    }

    // Returns the entry as it is at the time of the call, so flags have to be looked up again
    // after each command. The database and the lists hang on pointers, so those stay shared with
    // the registered session.
    static Registry::Entry Find(uint64_t sess_id)
    {
        Registry::Entry entry;
        EXPECT_EQ(Registry::getInstance().Find(sess_id, entry), 1) << sess_id;
        return entry;
    }

    // Every pending event of every pool, taken out and done, one line each:
    // "<session> <kind> <path>".
    std::vector<std::string> DrainEvents()
    {
        std::vector<std::string> lines;
        Event event;
        // Runs until the pools have nothing more to give, which also makes a second call right
        // afterwards a check that nothing new was queued.
        while (EventManager::getInstance().PullEvent(&puller, event) == 0) {
            std::string kind;
            if (event.isRescan())
                kind = event.isMerge() ? "rescan-merge" : "rescan";
            else if (event.m_type == Event::EV_MODIFY)
                kind = "modify";
            else if (event.m_type == Event::EV_REMOVE)
                kind = "remove";
            else
                kind = "type-" + std::to_string(event.m_type);
            // The suffix and then the prefix are put around the kind, so a folder modified on the
            // server gives "3 server-modify-dir /shared". Rescans get no suffix, since theirs
            // would say nothing more.
            if (event.isDir() && !event.isRescan())
                kind += "-dir";
            if (event.isServerEvent())
                kind = "server-" + kind;
            lines.push_back(std::to_string(event.m_sess_id) + " " + kind + " " + event.m_path.c_str());
            Event next;
            // The pulled event is finished before the next pull: DoneEvent is repeated for as long
            // as it answers -1.
            while (EventManager::getInstance().DoneEvent(&puller, next) == -1) {
            }
        }
        return lines;
    }

    // Compares whole lines, so "3 rescan /" is not satisfied by "3 rescan-merge /".
    static bool Has(const std::vector<std::string>& lines, const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Waits, up to a generous limit, until the log holds needle count times.
    bool LogReaches(const std::string& needle, size_t count) const
    {
        // A steady clock, so that a change of the system time neither cuts the wait short nor
        // stretches it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Counts from the start of the log, so whoever waits for a second occurrence has to ask
        // for 2. More than count is enough.
        while (CountOf(conf.Log(), needle) < count) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Takes the pools' events until one line is among them, up to a limit.
    std::vector<std::string> DrainUntil(const std::string& line)
    {
        // Everything taken on the way is kept, as it cannot be pulled again. The list is returned
        // when time runs out too, so the caller still has to check for its line.
        std::vector<std::string> lines;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Has(lines, line) && std::chrono::steady_clock::now() < deadline) {
            const std::vector<std::string> more = DrainEvents();
            lines.insert(lines.end(), more.begin(), more.end());
            // Sleeps only after an empty round; while events keep coming they are taken without a
            // pause.
            if (more.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return lines;
    }

    // What the commands asked of the workers, in order, from the log.
    std::vector<std::string> WorkerCalls() const
    {
        // The second text is what the test sees. One that ends in an open parenthesis takes the
        // rest of the log line as its argument, so "interrupting the workers' work of sess 3"
        // becomes "SetAbort(sess 3)".
        static const std::pair<std::string, std::string> kLines[] = {
            {"pausing the workers", "Pause()"},
            {"resuming the workers", "Resume()"},
            {"interrupting the workers' work of ", "SetAbort("},
        };
        std::vector<std::string> calls;
        std::istringstream log(conf.Log());
        // Going line by line keeps the three kinds of call in the order in which they were made.
        for (std::string line; std::getline(log, line);) {
            for (const auto& [text, call] : kLines) {
                const size_t at = line.find(text);
                if (at == std::string::npos)
                    continue;
                const std::string rest = line.substr(at + text.size());
                calls.push_back(call.back() == '(' ? call + rest + ")" : call);
            }
        }
        return calls;
    }
    // The syncer's and the long poll's requests, as the shared log shows
    // them: "AddPullEventJob(3)", "Remove(1, 3)".
    std::vector<std::string> SyncerCalls() const
    {
        return Matches(std::regex("pull of session ([0-9]+) is asked for"), "AddPullEventJob($1)");
    }
    std::vector<std::string> PollCalls() const
    {
        // The log names the session first and the connection second; the format swaps them, so
        // session 3 on connection 1 reads "Remove(1, 3)".
        return Matches(std::regex("Remove session ([0-9]+) \\(connection ([0-9]+)\\)\\."), "Remove($2, $1)");
    }
    std::vector<std::string> Matches(const std::regex& pattern, const char* format) const
    {
        std::vector<std::string> out;
        // The log needs a variable of its own: the regex iterator points into the string it
        // searches, and a temporary would be gone after the loop's first statement.
        const std::string log = conf.Log();
        for (std::sregex_iterator it(log.begin(), log.end(), pattern), end; it != end; ++it)
            out.push_back(it->format(format));
        return out;
    }

    // Identifies the one who takes the events: PullEvent and DoneEvent have to be given the same
    // task.
    Task puller{nullptr, nullptr};
};

// A request selects the union of its members: the session of that id and the sessions on that
// connection. Session id 0 means all of them, and a request with neither member selects none.
TEST_F(SessionCommandsTest, PauseAndResumeSelectBySessionAndByConnection)
{
    AddSession(3, 1);
    AddSession(4, 7);
    AddSession(5, 7);
    AddSession(6, 2);
    // One letter for each of the sessions 3, 4, 5 and 6, in that order, so "P---" says that only
    // session 3 is paused.
    const auto paused = [] {
        std::string flags;
        for (const uint64_t id : {3, 4, 5, 6})
            flags += Find(id).pause ? 'P' : '-';
        return flags;
    };
    struct Step {
        const char* action;
        const char* members; // s: "session_id", c: "connection_id"
        uint64_t sess_id;
        uint64_t conn_id;
        const char* after;
        std::vector<std::string> pulls;
    };
    // The steps build on each other. After the first, all four run; pausing session 3 and
    // connection 7 gives "PPP-", and resuming connection 7 leaves "P---". In the last step
    // connection 99 has no session, so only session 6 is resumed.
    const Step steps[] = {
        {"resume",
         "s",
         0,
         0,
         "----",
         {"AddPullEventJob(3)", "AddPullEventJob(4)", "AddPullEventJob(5)", "AddPullEventJob(6)"}},
        {"pause", "", 0, 0, "----", {}},
        {"pause", "sc", 3, 7, "PPP-", {}},
        {"resume", "c", 0, 7, "P---", {"AddPullEventJob(4)", "AddPullEventJob(5)"}},
        {"pause", "s", 0, 0, "PPPP", {}},
        {"resume", "sc", 6, 99, "PPP-", {"AddPullEventJob(6)"}},
    };
    for (const Step& step : steps) {
        PObject request = Request(step.action);
        if (std::string(step.members).find('s') != std::string::npos)
            request["session_id"] = step.sess_id;
        if (std::string(step.members).find('c') != std::string::npos)
            request["connection_id"] = step.conn_id;
        const size_t pulls_before = SyncerCalls().size();
        const size_t worker_before = WorkerCalls().size();
        EXPECT_TRUE(IsBareAck(Command(request))) << step.action << step.members;
        EXPECT_EQ(paused(), step.after) << step.action << " " << step.members;
        // Each resumed session is asked to pull once, and a pause asks for no pull.
        EXPECT_EQ(Since(SyncerCalls(), pulls_before), step.pulls) << step.action;
        const std::vector<std::string> worker = Since(WorkerCalls(), worker_before);
        if (std::string(step.action) == "resume") {
            EXPECT_TRUE(worker.empty()) << "resume leaves the workers alone";
        } else {
            // Even the pause that selects nothing stops the workers, interrupts their work and
            // lets them go on again: a paused session is a flag in the registry, not a worker kept
            // waiting.
            ASSERT_EQ(worker.size(), 3u) << step.members;
            EXPECT_EQ(worker.front(), "Pause()");
            EXPECT_EQ(worker.back(), "Resume()");
        }
    }
    // The last pause of the table was sent with session id 0 and the resume after it added no
    // worker call, so its interrupt is still the last but one.
    EXPECT_EQ(WorkerCalls()[WorkerCalls().size() - 2], "SetAbort(sess 0)");
}

TEST_F(SessionCommandsTest, RemoveSessionWithoutIdRemovesEverySessionAndLeavesTheDisk)
{
    // Added in descending order, so that the ascending order checked below cannot come from the
    // order of adding.
    AddSession(4, 7);
    AddSession(3, 1);
    PObject upload = WithSession("add_event", 3);
    upload["type"] = "upload";
    upload["path"] = "/a.txt";
    // Leaves an event pending for session 3, without which the empty queue after the removal would
    // prove nothing.
    Command(upload);
    const size_t polls_before = PollCalls().size();

    EXPECT_TRUE(IsBareAck(Command(Request("remove_session"))));
    EXPECT_EQ(Registry::getInstance().Size(), 0u);
    const std::string log = conf.Log();
    const size_t end3 = log.find("end of the watch of session 3 is queued");
    const size_t end4 = log.find("end of the watch of session 4 is queued");
    ASSERT_NE(end4, std::string::npos) << log;
    // Checking end4 alone is enough: if the line of session 3 were missing, end3 would be npos,
    // the largest value, and this would fail.
    EXPECT_LT(end3, end4) << "in ascending session id";
    // Again session 3 before session 4, each with the connection it was added on.
    EXPECT_EQ(Since(PollCalls(), polls_before), (std::vector<std::string>{"Remove(1, 3)", "Remove(7, 4)"}));
    EXPECT_EQ(EventManager::getInstance().GetAllPendingEventCount(3), 0u);
    EXPECT_TRUE(DrainEvents().empty());
    for (const uint64_t id : {3, 4}) {
        // The database, the lists and the recycle bin all outlive the session.
        EXPECT_TRUE(Exists(Config(id) + "/db/event-db.sqlite")) << id;
        EXPECT_TRUE(Exists(Config(id) + "/conf/blacklist.filter")) << id;
        EXPECT_TRUE(Exists(Folder(id) + dvtest::WorkingPath() + "/#QuilRecycle")) << id;
    }

    // One unknown session: refused after the workers were paused,
    // interrupted and resumed.
    const size_t worker_before = WorkerCalls().size();
    const PObject reply = Command(WithSession("remove_session", 9));
    EXPECT_EQ(reply["error"].asString(), "Invalid session.");
    EXPECT_EQ(Since(WorkerCalls(), worker_before),
              (std::vector<std::string>{"Pause()", "SetAbort(sess 9)", "Resume()"}));
    EXPECT_EQ(CountOf(conf.Log(), "invalid session 9, stop remove"), 1u);
}

TEST_F(SessionCommandsTest, WatchCommandsQueueForTheDetectorAndKeepTheSession)
{
    AddSession(3, 1);
    // Clears away what the set-up queued, so that the empty pools below speak for the command
    // alone.
    DrainEvents();
    EXPECT_TRUE(IsBareAck(Command(WithSession("remove_watch_session", 3))));
    const Registry::Entry entry = Find(3);
    // AddSession registers the session paused, and ending its watch neither sets nor clears that
    // flag.
    EXPECT_TRUE(entry.pause) << "the pause flag is left as it was";
    EXPECT_TRUE(DrainEvents().empty());

    PObject add = WithSession("add_watch_session", 3);
    add["merge_mode"] = true;
    const size_t worker_before = WorkerCalls().size();
    EXPECT_TRUE(IsBareAck(Command(add)));
    // Starting a watch interrupts the work of this one session, between a pause and a resume of
    // the workers.
    EXPECT_EQ(Since(WorkerCalls(), worker_before),
              (std::vector<std::string>{"Pause()", "SetAbort(sess 3)", "Resume()"}));
    const std::string log = conf.Log();
    EXPECT_EQ(CountOf(log, "end of the watch of session 3 is queued"), 1u);
    EXPECT_EQ(CountOf(log, "watch of '" + Folder(3) + "' for session 3 is queued"), 2u)
        << "set-up, then the command";
    // merge_mode turns the rescan into the merging kind; the next test leaves it out and gets a
    // plain one.
    EXPECT_TRUE(Has(DrainEvents(), "3 rescan-merge /"));

    // Both commands are tried without an id, which the log shows as session 0, and with an id that
    // is not registered.
    for (const char* action : {"add_watch_session", "remove_watch_session"}) {
        for (const PObject& request : {Request(action), WithSession(action, 8)}) {
            const PObject reply = Command(request);
            EXPECT_EQ(reply["error"].asString(), "Invalid session.") << action;
        }
    }
    // The earlier copy of the log serves as the baseline, so any new line about something queued
    // would show.
    EXPECT_EQ(CountOf(conf.Log(), "is queued"), CountOf(log, "is queued")) << "refused: nothing queued";
    EXPECT_EQ(CountOf(conf.Log(), "invalid session 8, stop add watch"), 1u);
    EXPECT_EQ(CountOf(conf.Log(), "invalid session 0, stop remove watch"), 1u);
}

// The acknowledgement only says that the change of the watch is queued. Before each write the test
// therefore waits for the log to say that it has taken effect; otherwise the write could still
// fall into the previous state.
TEST_F(SessionCommandsTest, WritesAfterRemoveWatchGiveNoEventsAndAfterAddWatchTheyDo)
{
    AddSession(3, 1);
    const std::string drift = Folder(3);
    ASSERT_TRUE(LogReaches("'" + drift + "' is added to watch", 1));
    EXPECT_TRUE(IsBareAck(Command(WithSession("remove_watch_session", 3))));
    ASSERT_TRUE(LogReaches("session id '3' is removed from watch", 1));
    WriteFile(drift + "/unwatched.txt", "written while unwatched");

    EXPECT_TRUE(IsBareAck(Command(WithSession("add_watch_session", 3))));
    // The set-up already logged this line once, so the second occurrence is the one to wait for.
    ASSERT_TRUE(LogReaches("'" + drift + "' is added to watch", 2));
    WriteFile(drift + "/watched.txt", "written while watched");
    // The event arrives on its own time, after the file system has reported the write, so the
    // pools are emptied repeatedly until it is there.
    const std::vector<std::string> events = DrainUntil("3 modify /watched.txt");
    EXPECT_TRUE(Has(events, "3 modify /watched.txt")) << ::testing::PrintToString(events);
    EXPECT_TRUE(Has(events, "3 rescan /")) << "the rescan finds what changed meanwhile";
    // The file written in between gets no event of its own.
    EXPECT_FALSE(Has(events, "3 modify /unwatched.txt")) << ::testing::PrintToString(events);
}

TEST_F(SessionCommandsTest, AddEventQueuesUploadsAndRemovalsOfSessionPathsOnly)
{
    AddSession(3, 1);
    DrainEvents();
    struct Case {
        const char* type;
        // A std::string and not a const char*, so that one case can carry a zero byte.
        std::string path;
        bool is_dir;
        const char* queued; // nullptr: nothing
    };
    // "rename" is no type the command knows, so it is ignored without a refusal. The working
    // folder is matched without regard to case and with all that lies below it, while a file whose
    // name merely begins the same way passes.
    const Case cases[] = {
        {"upload", "/docs/a.txt", false, "3 modify /docs/a.txt"},
        {"upload", "/docs", true, "3 modify-dir /docs"},
        {"remove", "/old.txt", false, "3 remove /old.txt"},
        {"remove", "/photos", true, "3 remove-dir /photos"},
        {"rename", "/a.txt", false, nullptr},
        {"upload", "docs/a.txt", false, nullptr},
        {"upload", "", false, nullptr},
        {"upload", "/docs//a.txt", false, nullptr},
        {"remove", "/docs/./a.txt", false, nullptr},
        {"remove", "/../outside", false, nullptr},
        {"upload", "/docs/..", true, nullptr},
        {"upload", std::string("/a\0b", 4), false, nullptr},
        {"upload", "/.QuillmarWorkingDirectory/#QuilRecycle/x", false, nullptr},
        {"remove", "/.QuillmarWorkingDirectory", true, nullptr},
        {"remove", "/.quillmarworkingdirectory/x", false, nullptr},
        {"upload", "/.QuillmarWorkingDirectory.txt", false, "3 modify /.QuillmarWorkingDirectory.txt"},
    };
    size_t refused = 0;
    for (const Case& c : cases) {
        PObject request = WithSession("add_event", 3);
        request["type"] = c.type;
        request["path"] = ustring(c.path);
        request["is_dir"] = c.is_dir;
        // Accepted or not, the sender gets the same bare reply; only the pools and the log tell
        // the cases apart.
        EXPECT_TRUE(IsBareAck(Command(request))) << c.path;
        const std::vector<std::string> queued = DrainEvents();
        if (c.queued == nullptr) {
            EXPECT_TRUE(queued.empty()) << c.type << " " << c.path;
            // Adds 1 for each path that was turned down. Eleven cases queue nothing, and without
            // "rename", which logs no refusal, the count comes to 10.
            refused += std::string(c.type) != "rename";
        } else {
            EXPECT_EQ(queued, std::vector<std::string>{c.queued}) << c.path;
        }
    }
    EXPECT_EQ(CountOf(conf.Log(), "of session 3 is refused"), refused);

    PObject unknown = WithSession("add_event", 8);
    unknown["type"] = "upload";
    unknown["path"] = "/a.txt";
    EXPECT_TRUE(IsBareAck(Command(unknown))) << "add_event replies nothing";
    EXPECT_TRUE(DrainEvents().empty());
    EXPECT_EQ(CountOf(conf.Log(), "invalid session id 8"), 1u);
}

// An absent id and an unknown one get different errors, and neither goes on to ask for a pull.
TEST_F(SessionCommandsTest, ReloadSessionRefusesAMissingOrUnknownSession)
{
    AddSession(3, 1);
    struct Case {
        PObject request;
        const char* error;
    };
    PObject text_id = Request("reload_session");
    // Sent as text, this does not find the registered session 3.
    text_id["session_id"] = "3";
    const Case cases[] = {
        {Request("reload_session"), "Invalid parameter"},
        {WithSession("reload_session", 8), "Invalid session."},
        {text_id, "Invalid session."},
    };
    const size_t pulls = SyncerCalls().size();
    for (const Case& c : cases)
        EXPECT_EQ(Command(c.request)["error"].asString(), c.error) << c.request.toString().c_str();
    EXPECT_EQ(SyncerCalls().size(), pulls);
    EXPECT_EQ(CountOf(conf.Log(), "Invalid parameter."), 1u);
    EXPECT_EQ(CountOf(conf.Log(), "invalid session 8, stop reload"), 1u);
    EXPECT_EQ(CountOf(conf.Log(), "invalid session 0, stop reload"), 1u) << "a text id reads as 0";
}

TEST_F(SessionCommandsTest, ReloadSessionChangesOnlyWhatDiffersAndAlwaysInterruptsAndPulls)
{
    AddSession(3, 1);
    {
        const Registry::Entry entry = Find(3);
        // A value other than 0, so that the last step's reset can be told from an id that was
        // never set.
        ASSERT_EQ(entry.event_db->setSyncId(42), 0);
    }
    DrainEvents();
    // The columns after value are the state expected once the step is done, and each step starts
    // from what the one before it left.
    struct Step {
        const char* name;
        const char* member;
        PObject value;
        bool read_only;
        bool recursive;
        bool rescan;
        uint64_t sync_id;
    };
    // Leaving read-only asks for a rescan, entering it does not. A request that names recursive
    // gets a rescan even at the same value, and only the change from false to true sets the sync
    // id back, from 42 to 0. The perm_mode sent here leaves the stored mode as it was.
    const Step steps[] = {
        {"nothing", nullptr, PObject(), false, true, false, 42},
        {"read_only unchanged", "read_only", PObject(false), false, true, false, 42},
        {"to read-only", "read_only", PObject(uint64_t{1}), true, true, false, 42},
        {"back to read-write", "read_only", PObject(false), false, true, true, 42},
        {"recursive unchanged", "recursive", PObject(true), false, true, true, 42},
        {"perm_mode", "perm_mode", PObject("domain-only"), false, true, false, 42},
        {"to non-recursive", "recursive", PObject(false), false, false, true, 42},
        {"to recursive", "recursive", PObject(true), false, true, true, 0},
    };
    for (const Step& step : steps) {
        PObject request = WithSession("reload_session", 3);
        // A step without a member sends the bare id, which still interrupts the session's work and
        // asks for a pull.
        if (step.member != nullptr)
            request[step.member] = step.value;
        const size_t worker_before = WorkerCalls().size();
        const size_t pulls_before = SyncerCalls().size();
        EXPECT_TRUE(IsBareAck(Command(request))) << step.name;
        const Registry::Entry entry = Find(3);
        EXPECT_EQ(entry.read_only, step.read_only) << step.name;
        EXPECT_EQ(entry.recursive, step.recursive) << step.name;
        EXPECT_TRUE(entry.pause) << step.name;
        EXPECT_EQ(entry.perm_mode, PERM_SYNC_ALL) << step.name;
        // Starts at a value no step expects, so a read that left it untouched would fail.
        uint64_t sync_id = 1;
        ASSERT_EQ(entry.event_db->getSyncId(sync_id), 0);
        EXPECT_EQ(sync_id, step.sync_id) << step.name;
        const std::vector<std::string> queued = DrainEvents();
        // Looks for the rescan among whatever was queued, so other events do not disturb the
        // check.
        EXPECT_EQ(Has(queued, "3 rescan-merge /"), step.rescan) << step.name;
        EXPECT_EQ(Since(WorkerCalls(), worker_before), std::vector<std::string>{"SetAbort(sess 3)"})
            << step.name << ": interrupted, neither paused nor resumed";
        EXPECT_EQ(Since(SyncerCalls(), pulls_before), std::vector<std::string>{"AddPullEventJob(3)"})
            << step.name;
    }
}

// A file below the top level goes only if it still matches its record, and a folder only if
// nothing is left in it. Whatever the server may not have stays on disk.
TEST_F(SessionCommandsTest, ANonRecursiveSwitchDeletesOnlySyncedFilesBelowTheTopLevel)
{
    AddSession(3, 1);
    const std::string drift = Folder(3);
    const Registry::Entry entry = Find(3);
    for (const char* folder : {"a", "a/sub", "a/sub/deeper", "b", "b/empty", "c"})
        ASSERT_EQ(mkdir((drift + "/" + folder).c_str(), 0700), 0) << folder;
    // Writes a file and records the size and time it then has on disk, which is what makes it
    // count as synced.
    const auto synced = [&](const std::string& rel, const std::string& bytes) {
        WriteFile(drift + rel, bytes);
        struct stat st {};
        ASSERT_EQ(lstat((drift + rel).c_str(), &st), 0);
        DBFileInfo record;
        record.isExist = 1;
        record.path = rel;
        record.fileSize = static_cast<uint64_t>(st.st_size);
        record.fileModTime = static_cast<uint32_t>(st.st_mtime);
        record.localFileModTime = static_cast<uint32_t>(st.st_mtime);
        ASSERT_EQ(entry.event_db->setEventInfo(record), 0) << rel;
    };
    synced("/top.txt", "top level stays");
    synced("/a/synced.txt", "same as recorded");
    synced("/a/sub/deeper/synced.txt", "same as recorded");
    synced("/a/edited.txt", "recorded");
    // The new text is longer, so the size differs from the record even if both writes fall into
    // the same second.
    WriteFile(drift + "/a/edited.txt", "edited since, and longer");
    WriteFile(drift + "/a/sub/new.txt", "never synced");
    synced("/b/synced.txt", "same as recorded");
    // A link in place of a synced folder is neither followed nor deleted.
    const std::string elsewhere = conf / "elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (drift + "/c/link").c_str()), 0);
    // Written through the link, the file lies in elsewhere. Its record matches, so only the link
    // on the way to it keeps it from being deleted.
    synced("/c/link/target.txt", "behind a link");
    const std::string working = drift + dvtest::WorkingPath();
    // The working folder came with the session. It lies below the sync folder like the others, but
    // the clean-up has to pass it by.
    WriteFile(working + "/#QuilRecycle/item", "recycled");
    ASSERT_EQ(mkdir((working + "/part").c_str(), 0700), 0);
    DrainEvents();

    PObject request = WithSession("reload_session", 3);
    request["recursive"] = false;
    EXPECT_TRUE(IsBareAck(Command(request)));

    // deeper and empty go because nothing is left in them. Their neighbour a/sub stays on account
    // of new.txt, and b itself stays, being at the top level.
    for (const char* gone : {"/a/synced.txt", "/a/sub/deeper", "/b/synced.txt", "/b/empty"})
        EXPECT_FALSE(Exists(drift + gone)) << gone;
    for (const char* kept :
         {"/top.txt", "/a", "/a/edited.txt", "/a/sub/new.txt", "/b", "/c/link", "/c/link/target.txt"})
        EXPECT_TRUE(Exists(drift + kept)) << kept;
    for (const char* kept : {"/#QuilRecycle/item", "/part"})
        EXPECT_TRUE(Exists(working + kept)) << kept;
    const std::string log = conf.Log();
    EXPECT_EQ(CountOf(log, "'" + drift + "/a' keeps what is not synced below it"), 1u) << log;
    EXPECT_EQ(CountOf(log, "'" + drift + "/c' keeps what is not synced below it"), 1u);
    // Folders a and c are reported and b is not, as all it held was synced.
    EXPECT_EQ(CountOf(log, "keeps what is not synced below it"), 2u);

    DBFileInfo record;
    // 0 means that no record was found and 1 that there is one: the record goes even though the
    // edited file stays, while the one at the top level is kept.
    EXPECT_EQ(entry.event_db->getEventInfo("/a/edited.txt", record), 0) << "deep records go";
    EXPECT_EQ(entry.event_db->getEventInfo("/top.txt", record), 1);
    EXPECT_TRUE(Has(DrainEvents(), "3 rescan-merge /"));
}

TEST_F(SessionCommandsTest, AListReloadTakesEffectOnlyWhenAllThreeListsLoad)
{
    AddSession(3, 1);
    // Looked up once and used to the end: the rules are checked through this older entry, so a
    // reload has to change the lists it already points to.
    const Registry::Entry entry = Find(3);
    const std::string conf_folder = Config(3) + "/conf";
    // Taken as the reference, so the test does not depend on what an empty white list answers.
    const int white_before = entry.white_list->Test("a.txt");
    // The new rule is in the file before the first reload. In the second and third case the black
    // list itself loads, and its rule must still not apply.
    WriteFile(conf_folder + "/blacklist.filter", std::string(kFilter) + "[File]\nblack_ext = \"tmp\"\n");
    struct Case {
        const char* broken;
        const char* error;
    };
    const Case cases[] = {
        {"blacklist", "Failed to load black list."},
        {"whitelist", "Failed to load white list."},
        {"force-hash-check-list", "Failed to load force hash check list."},
    };
    PObject reload = WithSession("reload_session", 3);
    reload["do_reload_filter"] = true;
    for (const Case& c : cases) {
        const std::string file = conf_folder + "/" + c.broken + ".filter";
        // The good text is put back after each case, so that exactly one list is broken at a time
        // and each error can be traced to its list.
        const std::string good = ReadFile(file);
        WriteFile(file, "[Version\nnot a filter");
        const size_t pulls_before = SyncerCalls().size();
        EXPECT_EQ(Command(reload)["error"].asString(), c.error) << c.broken;
        EXPECT_EQ(entry.black_list->TestFilePath("/x.tmp"), 0) << c.broken << ": the old rules hold";
        EXPECT_EQ(entry.white_list->Test("a.txt"), white_before) << c.broken;
        // The reply carries an error, yet the pull is still asked for.
        EXPECT_EQ(Since(SyncerCalls(), pulls_before), std::vector<std::string>{"AddPullEventJob(3)"})
            << "the rest of the reload goes on";
        WriteFile(file, good);
    }
    // What the rules held back comes back through the session's generators.
    const struct {
        bool is_server;
        bool is_exist;
        const char* path;
    } held_back[] = {{false, true, "/docs"}, {false, false, "/gone"}, {true, true, "/shared"}};
    // A local event for a path that exists comes back as a local change, "modify-dir" for /docs. A
    // local one for a path that is gone, and the one from the server, come back as server changes.
    for (const auto& h : held_back) {
        FilteredEvent record;
        record.is_server = h.is_server;
        record.is_exist = h.is_exist;
        record.path = h.path;
        record.file_type = 1;
        record.filter_type = FilteredEvent::FILTERED_SELECTIVE_SYNC;
        ASSERT_EQ(h.is_server ? entry.event_db->setServerFilteredEvent(record)
                              : entry.event_db->setLocalFilteredEvent(record),
                  0)
            << h.path;
    }
    // Clears the rescans and other events of the failed reloads, so that the lines below come from
    // the good one.
    DrainEvents();
    const PObject reply = Command(reload);
    EXPECT_TRUE(IsBareAck(reply)) << reply.toString().c_str();
    EXPECT_NE(entry.black_list->TestFilePath("/x.tmp"), 0) << "every holder sees the new rules";
    // Only the reload that succeeded logs this line; the three failed ones do not.
    EXPECT_EQ(CountOf(conf.Log(), "Reload session (3)"), 1u);
    const std::vector<std::string> queued = DrainEvents();
    for (const char* line :
         {"3 modify-dir /docs", "3 server-modify-dir /gone", "3 server-modify-dir /shared"})
        EXPECT_TRUE(Has(queued, line)) << line << " in " << ::testing::PrintToString(queued);
}

} // namespace
