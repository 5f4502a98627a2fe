// The change detector on real inotify in temporary folders: sessions with
// their registry entries, lists and event databases, the events it hands on
// (taken at its sink, one line each), the notices the desktop client gets,
// and the kernel's calls scripted where a test needs a failure, a synthetic
// record or a walk held up.

#include "client/core/daemon/detector.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/daemon-services/registry.h"
#include "client/core/daemon-services/settings.h"
#include "client/core/daemon-services/ui-ipc.h"
#include "client/eventdb/file-event-db.h"
#include "lib/filterlist/black-list2.h"
#include "lib/filterlist/profile-set.h"
#include "lib/filterlist/white-list-cpp.h"
#include "lib/log/logger.h"
#include "tests/support/daemon-config.h"
#include "tests/support/notice-listener.h"
#include "tests/support/private-mounts.h"
#include "tests/support/scripted-inotify-kernel.h"
#include "tests/support/temp-dir.h"
#include "tests/support/working-path.h"

namespace {

namespace fs = std::filesystem;
using dvtest::CountOf;
using Lines = std::vector<std::string>;

// Set once in main before the tests run. The unmount test skips itself when it is false.
bool g_private_mounts = false;

// A version header without a rule, so nothing is filtered. The filter test appends its own
// sections to it.
constexpr char kEmptyFilter[] = "[Version]\nmajor = 1\nminor = 1\n";
// An empty white list would let no file through.
constexpr char kEveryFile[] = "[File]\nwhite_ext = \"*\"\n";
// An upper bound for waits on the detector's thread. The waits end as soon as their condition
// holds, so a large value costs time only when a test fails.
constexpr auto kPatience = std::chrono::seconds(20);

// What the detector hands on, one line a call: "7 modify /a",
// "7 create-dir /a", "7 rename /a /b", "7 expand /a", "7 rescan /".
class RecordingSink : public DetectorSink {
public:
    void PushLocalEvent(const Event& event) override
    {
        // The table is indexed by m_type, so its order must match the values of the event types. A
        // folder's removal reads "7 remove-dir /a", a file's "7 remove /a".
        static const char* const kTypes[] = {"empty", "create", "remove", "modify", "rename"};
        std::string line = std::to_string(event.m_sess_id) + " " + kTypes[event.m_type] +
                           (event.isDir() ? "-dir " : " ") + event.m_path.str();
        if (event.m_type == Event::EV_RENAME)
            line += " " + event.m_opt.str();
        Add(line);
    }
    void IssueExpand(uint64_t sess_id, const ustring& path) override
    {
        Add(std::to_string(sess_id) + " expand " + path.str());
    }
    void IssueRescan(uint64_t sess_id, const ustring& path, bool merge) override
    {
        // The merge flag is part of the line, so a test that expects "rescan" fails on a merging
        // one.
        Add(std::to_string(sess_id) + (merge ? " rescan-merge " : " rescan ") + path.str());
    }

    // Waits until the line came; the lines so far, that one included, are
    // taken out and returned.
    Lines WaitFor(const std::string& line)
    {
        // Lines that arrive after the awaited one but before this thread wakes are taken as well.
        // On a time-out the failure is recorded, and the test goes on with whatever lines there
        // are.
        std::unique_lock<std::mutex> hold(m_lock);
        const bool came = m_changed.wait_for(hold, kPatience, [&] {
            return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
        });
        EXPECT_TRUE(came) << "no \"" << line << "\"";
        Lines taken;
        taken.swap(m_lines);
        return taken;
    }

    // The lines so far, taken out, without waiting.
    Lines Take()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        Lines taken;
        taken.swap(m_lines);
        return taken;
    }

    // While held, every call waits, and the detector's thread with it.
    void Hold(bool held)
    {
        // Add() waits for the release without a time-out, so a test that holds the sink must let
        // it go before it waits for the detector or ends.
        std::lock_guard<std::mutex> hold(m_lock);
        m_held = held;
        m_changed.notify_all();
    }

private:
    void Add(const std::string& line)
    {
        std::unique_lock<std::mutex> hold(m_lock);
        // The wait gives up m_lock, so Take() and Hold() still work while a call is held. The line
        // is recorded only after the release, and until then the lists a test takes do not have
        // it.
        m_changed.wait(hold, [&] { return !m_held; });
        m_lines.push_back(line);
        m_changed.notify_all();
    }

    std::mutex m_lock;
    // Serves two kinds of waiter, WaitFor() for a new line and Add() for the release. Both changes
    // therefore wake all of them, since waking a single one could pick the wrong kind.
    std::condition_variable m_changed;
    Lines m_lines;
    bool m_held = false;
};

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    // lstat() looks at a link itself and not at its target. The mask drops the file type, so a
    // folder with mode 040700 gives 0700, and a missing path gives 0.
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The detector may bring the working directory back while the folder is
// being removed; then again.
void RemoveFolder(const std::string& path)
{
    // An error of one round is ignored because a directory made again during the walk can cause
    // it. The check after the loop decides. Being an ASSERT in a helper, it ends only this
    // function and not the calling test.
    for (int i = 0; i < 100 && fs::exists(path); ++i) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    ASSERT_FALSE(fs::exists(path));
}

bool WaitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The condition is tested before the deadline, so one that already holds returns true without
    // a sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Runs one detector on temporary folders. A test registers its sessions, calls Start() and then
// Watch(), changes files and compares the lines of Settle() or the sink. Anything scripted at the
// kernel before the first walk has to be set before Start(), and a registry entry before the first
// event of its session, or that event goes out unfiltered.
class DetectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before conf.Write(), so that the loaded settings name the socket in the temporary
        // folder on which the tests that expect notices listen.
        conf["ui_socket_path"] = conf / "ui.sock";
        Settings::getInstance().restoreDefaults();
        ASSERT_EQ(Settings::getInstance().loadConfigSettings(conf.Write()), 0);
        Logger::Initialize(Logger::FILE_LOGGER, conf / "daemon.log", conf / "levels", 50);
        fs::create_directories(a / "Drift");
        fs::create_directories(b / "Drift");
    }
    void TearDown() override
    {
        // The detector goes first because its thread looks up the registry and writes to the log,
        // both of which are taken down after it. The notices still queued are then given up to
        // five seconds to go out.
        detector.reset();
        Registry::getInstance().Clear();
        UI_IPC::Flush(std::chrono::seconds(5));
        Logger::Destroy();
        Settings::getInstance().restoreDefaults();
    }

    void Start()
    {
        Detector::Options options;
        options.kernel = kernel;
        options.sink = sink;
        // Time stands still at 1000 unless a test moves it. With the interval of 600 below, a
        // retry cannot fall due by itself in a slow run, only when a test adds to the clock.
        options.clock = [this] { return now.load(); };
        options.retry_interval = 600;
        detector = std::make_unique<Detector>(nullptr, std::move(options));
        ASSERT_EQ(detector->Run(), 0);
    }

    // A registered session of the folder with its lists and event database.
    void Register(uint64_t sess_id, const std::string& folder, const std::string& black = kEmptyFilter)
    {
        // The lists and the database lie under the configuration folder and not in the session's
        // folder, so writing them makes no events. The folder itself need not exist yet when it is
        // registered.
        const std::string config = conf / ("session" + std::to_string(sess_id));
        fs::create_directories(config + "/db");
        dvtest::WriteFile(config + "/black.filter", black);
        dvtest::WriteFile(config + "/white.filter", kEveryFile);
        Registry::Entry entry;
        entry.sess_id = sess_id;
        entry.conn_id = 1;
        entry.local_path = folder;
        entry.config_path = config;
        auto black_list = std::make_unique<BlackList2>();
        ASSERT_EQ(black_list->Load(config + "/black.filter"), 0);
        auto white_list = std::make_unique<WhiteListCpp>();
        ASSERT_EQ(white_list->Load(config + "/white.filter"), 0);
        auto db = std::make_unique<FileEventDB>();
        ASSERT_EQ(db->initialize(config + "/db/event-db.sqlite"), 0);
        entry.black_list = shared_pointer<BlackList2>(std::move(black_list));
        entry.white_list = shared_pointer<WhiteListCpp>(std::move(white_list));
        entry.server_black_lists = shared_pointer<ProfileSet>(std::make_unique<ProfileSet>());
        entry.event_db = shared_pointer<FileEventDB>(std::move(db));
        Registry::getInstance().Set(entry);
    }

    // Queues the watch and waits until the detector has applied it.
    void Watch(const std::string& folder, uint64_t sess_id)
    {
        // AddWatch() returns 0 once the request is queued, even for a folder that is refused
        // later, so only the log tells that the watch is in place. The search covers the whole
        // log: a second Watch() of the same folder in one test would be satisfied by the first
        // one's line.
        ASSERT_EQ(detector->AddWatch(folder, sess_id), 0);
        ASSERT_TRUE(WaitForLog("'" + folder + "' is added to watch"));
    }
    bool WaitForLog(const std::string& text, size_t count = 1)
    {
        // The count is a total over the whole log and not what is new since the call. A test that
        // expects the same message again asks for 2.
        const bool seen = WaitUntil([&] { return CountOf(conf.Log(), text) >= count; });
        EXPECT_TRUE(seen) << "no \"" << text << "\" in\n" << conf.Log();
        return seen;
    }

    // Writes a marker at the top of a watched folder and waits for its
    // event: what the test did before has been read by then. The lines
    // before it, markers left out.
    Lines Settle(const std::string& folder, uint64_t sess_id)
    {
        // One inotify instance reports events in the order they happened, so the marker's line
        // comes after those of earlier changes, also in other watched folders. The number keeps an
        // older marker from matching: the third call waits for "7 modify /settle-3". Removals of
        // files moved out are not covered, as they are handed on only after a quiet time.
        const std::string name = "settle-" + std::to_string(++markers);
        dvtest::WriteFile(folder + "/" + name, "");
        Lines lines = sink->WaitFor(std::to_string(sess_id) + " modify /" + name);
        lines.erase(
            std::remove_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.find(" /settle-") != std::string::npos; }),
            lines.end());
        return lines;
    }

    dvtest::DaemonConfig conf;
    dvtest::TempDir a;
    dvtest::TempDir b;
    dvtest::TempDir outside;
    const std::string drift = a / "Drift";
    const std::string other = b / "Drift";
    // Held by shared pointers so that a test keeps its access after Start() has passed them to the
    // detector. A test that needs another kernel replaces this one before Start().
    std::shared_ptr<dvtest::ScriptedINotifyKernel> kernel = std::make_shared<dvtest::ScriptedINotifyKernel>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    // Atomic because the test moves it while the detector may be reading the clock.
    std::atomic<int64_t> now{1000};
    std::unique_ptr<Detector> detector;
    int markers = 0;
};

TEST_F(DetectorTest, FilesShowWhenClosedAfterWritingAndFoldersWithAnExpand)
{
    Register(7, drift);
    Start();
    Watch(drift, 7);

    dvtest::WriteFile(drift + "/new.txt", "content");
    // A new file gives a single line at its close and none for its creation.
    EXPECT_EQ(Settle(drift, 7), Lines{"7 modify /new.txt"});
    // Opened for writing and closed without a write.
    close(open((drift + "/new.txt").c_str(), O_WRONLY));
    // The kernel reports the close of any file that was open for writing, whether or not a byte
    // was written, so this counts as a change too.
    EXPECT_EQ(Settle(drift, 7), Lines{"7 modify /new.txt"});
    // Mode and times only; a link, neither folder nor written.
    ASSERT_EQ(chmod((drift + "/new.txt").c_str(), 0600), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (drift + "/new.txt").c_str(), nullptr, 0), 0);
    ASSERT_EQ(symlink("new.txt", (drift + "/link").c_str()), 0);
    EXPECT_EQ(Settle(drift, 7), Lines{});

    fs::create_directories(drift + "/a/b/c");
    const Lines made = Settle(drift, 7);
    // How many lines follow the first two depends on timing: /a/b and /a/b/c may be made before or
    // after the watch on their parent is in place. The expand of /a covers those made before it,
    // so only the first two lines are fixed.
    ASSERT_GE(made.size(), 2u);
    EXPECT_EQ(made[0], "7 create-dir /a");
    EXPECT_EQ(made[1], "7 expand /a");
    // An event this deep shows that the whole new tree got its watches, however the race above
    // went.
    dvtest::WriteFile(drift + "/a/b/c/f", "x");
    EXPECT_EQ(Settle(drift, 7), Lines{"7 modify /a/b/c/f"});

    fs::remove_all(drift + "/a");
    const Lines removed = Settle(drift, 7);
    // The removal goes from the bottom up, so the file comes first and /a last.
    EXPECT_EQ(removed,
              (Lines{"7 remove /a/b/c/f", "7 remove-dir /a/b/c", "7 remove-dir /a/b", "7 remove-dir /a"}));
}

TEST_F(DetectorTest, RenamesPairMovesOutWaitForQuietAndMovesInCreate)
{
    Register(7, drift);
    Start();
    Watch(drift, 7);
    dvtest::WriteFile(drift + "/f", "x");
    fs::create_directories(drift + "/d/inner");
    fs::create_directories(outside / "in/deep");
    dvtest::WriteFile(outside / "h", "x");
    // Takes the lines of the preparation out, so that the comparisons below see only the moves.
    Settle(drift, 7);

    ASSERT_EQ(rename((drift + "/f").c_str(), (drift + "/g").c_str()), 0);
    EXPECT_EQ(Settle(drift, 7), Lines{"7 rename /f /g"});
    ASSERT_EQ(rename((drift + "/d").c_str(), (drift + "/e").c_str()), 0);
    EXPECT_EQ(Settle(drift, 7), (Lines{"7 rename-dir /d /e", "7 expand /e"}));
    // Written below the renamed folder. The path in the line shows that the watch on the inner
    // folder now reports under /e and no longer under /d.
    dvtest::WriteFile(drift + "/e/inner/y", "x");
    EXPECT_EQ(Settle(drift, 7), Lines{"7 modify /e/inner/y"});

    ASSERT_EQ(rename((drift + "/g").c_str(), (outside / "g").c_str()), 0);
    // The kernel reports only the leaving half of this move, and the removal comes once no partner
    // has turned up. A Settle() could return before that, so the line itself is awaited.
    sink->WaitFor("7 remove /g");
    ASSERT_EQ(rename((outside / "h").c_str(), (drift + "/h").c_str()), 0);
    // The file was written before it arrived, so no close after writing follows and the move
    // itself must give the line.
    EXPECT_EQ(Settle(drift, 7), Lines{"7 create /h"});
    ASSERT_EQ(rename((outside / "in").c_str(), (drift + "/in").c_str()), 0);
    EXPECT_EQ(Settle(drift, 7), (Lines{"7 create-dir /in", "7 expand /in"}));
    dvtest::WriteFile(drift + "/in/deep/z", "x");
    EXPECT_EQ(Settle(drift, 7), Lines{"7 modify /in/deep/z"});
}

// The daemon's status calls a session up to date only once the detector has
// nothing of it in hand: a change still in the kernel's queue or on its way
// to the sink, or the half of a move waiting for its partner, is not seen.
TEST_F(DetectorTest, AChangeCountsAsSeenOnlyOnceHandedOn)
{
    Register(7, drift);
    Start();
    Watch(drift, 7);
    dvtest::WriteFile(drift + "/f", "x");
    Settle(drift, 7);
    // The base case: the wait succeeds at once when nothing is pending, so the refusal below comes
    // from the held sink.
    EXPECT_TRUE(detector->WaitForChangesSeen(kPatience)) << "with nothing in hand";

    sink->Hold(true);
    dvtest::WriteFile(drift + "/g", "x");
    EXPECT_FALSE(detector->WaitForChangesSeen(std::chrono::milliseconds(300))) << "the sink still takes it";
    sink->Hold(false);
    EXPECT_TRUE(detector->WaitForChangesSeen(kPatience));
    // Taken without waiting on purpose. If the wait above returned too early, the line would be
    // missing here.
    EXPECT_EQ(sink->Take(), Lines{"7 modify /g"});

    ASSERT_EQ(rename((drift + "/f").c_str(), (outside / "f").c_str()), 0);
    EXPECT_TRUE(detector->WaitForChangesSeen(kPatience));
    EXPECT_EQ(sink->Take(), Lines{"7 remove /f"}) << "the lone half is handed on before";

    detector->Stop();
    detector->Join();
    // Nothing is pending at this point, yet the answer is false: with the loop ended, later
    // changes would go unnoticed.
    EXPECT_FALSE(detector->WaitForChangesSeen(kPatience)) << "no loop to see them";
}

// A folder moved into a folder made just before, ahead of the new folder's
// watch, gets no IN_MOVED_TO from the kernel: within a session it is still
// one rename, into another session's folder a creation there and a removal
// here, and in both its watches follow it.
TEST_F(DetectorTest, AFolderMovedIntoAFolderNotYetWatchedIsStillRenamed)
{
    struct Case {
        std::string folder;
        uint64_t sess_id;
        Lines lines;
    };
    // In the first case both halves belong to session 7 and make one rename. In the second the
    // creation goes to session 8 at once, and the removal of /old comes with the flush that also
    // brings /y, in the order of the moves.
    const std::vector<Case> cases = {
        {drift,
         7,
         {"7 create-dir /new", "7 expand /new", "7 rename-dir /old /new/old", "7 expand /new/old",
          "7 remove /y"}},
        {other,
         8,
         {"8 create-dir /new", "8 expand /new", "8 create-dir /new/old", "8 expand /new/old",
          "7 remove-dir /old", "7 remove /y"}},
    };
    Register(7, drift);
    Register(8, other);
    Start();
    Watch(drift, 7);
    Watch(other, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        fs::create_directories(drift + "/old/inner");
        dvtest::WriteFile(drift + "/y", "x");
        Settle(drift, 7);
        std::promise<void> moved;
        // The hook runs on the detector's way to watching the new folder and does the move there,
        // so the move falls ahead of that watch in each run and not by luck.
        kernel->SetHook([&](const std::string& path) {
            if (path != c.folder + "/new")
                return;
            EXPECT_EQ(rename((drift + "/old").c_str(), (c.folder + "/new/old").c_str()), 0);
            moved.set_value();
        });
        fs::create_directory(c.folder + "/new");
        // The hook must have run before it is taken away, or the move would not happen. It also
        // refers to locals of this round, so it may not outlive them.
        ASSERT_EQ(moved.get_future().wait_for(kPatience), std::future_status::ready);
        kernel->SetHook(nullptr);
        // Its removal comes with the next flush of unpaired halves.
        ASSERT_EQ(rename((drift + "/y").c_str(), (outside / "y").c_str()), 0);
        EXPECT_EQ(sink->WaitFor("7 remove /y"), c.lines);
        dvtest::WriteFile(c.folder + "/new/old/inner/f", "x");
        EXPECT_EQ(Settle(c.folder, c.sess_id), Lines{std::to_string(c.sess_id) + " modify /new/old/inner/f"});
        // Clears the target for the next round and discards the lines of the removal.
        fs::remove_all(c.folder + "/new");
        Settle(c.folder, c.sess_id);
    }
}

TEST_F(DetectorTest, AMoveBetweenSessionsCreatesAtOnceAndRemovesAfterTheQuiet)
{
    Register(7, drift);
    Register(8, other);
    Start();
    Watch(drift, 7);
    Watch(other, 8);
    dvtest::WriteFile(drift + "/f", "x");
    Settle(drift, 7);
    ASSERT_EQ(rename((drift + "/f").c_str(), (other + "/f").c_str()), 0);
    const Lines lines = sink->WaitFor("7 remove /f");
    const auto created = std::find(lines.begin(), lines.end(), "8 create /f");
    ASSERT_NE(created, lines.end());
    // Both lines come from one move. Their positions are compared and not the whole list, since
    // only the order of the two matters here.
    EXPECT_LT(created - lines.begin(), std::find(lines.begin(), lines.end(), "7 remove /f") - lines.begin());
}

TEST_F(DetectorTest, RefusedFoldersLeaveTheSessionUnwatched)
{
    Register(7, drift);
    Register(8, drift + "/sub");
    Start();
    // Made before the watch on its parent, so the walk takes it in as an inner folder. The request
    // for session 8 then meets a folder that is watched but is no root.
    fs::create_directories(drift + "/sub");
    ASSERT_EQ(symlink(other.c_str(), (a / "link").c_str()), 0);
    dvtest::WriteFile(a / "file", "x");
    Watch(drift, 7);

    EXPECT_EQ(detector->AddWatch(drift + "/sub", 8), 0);
    EXPECT_EQ(detector->AddWatch(a / "link", 9), 0);
    EXPECT_EQ(detector->AddWatch(a / "missing", 10), 0);
    EXPECT_EQ(detector->AddWatch(a / "file", 11), 0);
    // One folder for two sessions.
    EXPECT_EQ(detector->AddWatch(drift, 12), 0);
    // This is the message of the last request. The counts below are read without waiting and rely
    // on the requests being applied in the order they were made.
    ASSERT_TRUE(WaitForLog("is watched for session 7 already"));
    EXPECT_EQ(CountOf(conf.Log(), "'" + drift + "/sub' is already in watch but not a root"), 1u);
    EXPECT_EQ(CountOf(conf.Log(), "'" + (a / "link") + "' is not a directory"), 1u);
    EXPECT_EQ(CountOf(conf.Log(), "'" + (a / "file") + "' is not a directory"), 1u);
    EXPECT_EQ(CountOf(conf.Log(), "lstat(" + (a / "missing") + "): No such file or directory (2)"), 1u);
    // The target is not watched in this test, so a working directory in it could only come from
    // following the link.
    EXPECT_FALSE(fs::exists(other + dvtest::WorkingPath())) << "a link is not followed";

    dvtest::WriteFile(drift + "/sub/f", "x");
    // The refused request for session 8 has not taken the folder over: its events still go to
    // session 7.
    EXPECT_EQ(Settle(drift, 7), Lines{"7 modify /sub/f"});
}

TEST_F(DetectorTest, AWatchEndsWithItsRemovalOrItsSessionsNextFolder)
{
    Register(7, drift);
    Register(8, other);
    Start();
    Watch(drift, 7);
    Watch(other, 8);
    ASSERT_EQ(detector->RemoveWatch(8), 0);
    ASSERT_TRUE(WaitForLog("session id '8' is removed from watch"));
    dvtest::WriteFile(other + "/f", "x");
    // The marker is in the other folder but in the same queue, so a line for the file written
    // before it would have come first.
    EXPECT_EQ(Settle(drift, 7), Lines{});

    // The session moves to another folder: the old one feeds it no more.
    const std::string next = outside / "Next";
    fs::create_directories(next);
    // Same session id, other folder: this request alone must end the old watch, without a
    // RemoveWatch().
    Watch(next, 7);
    dvtest::WriteFile(drift + "/old", "x");
    dvtest::WriteFile(next + "/new", "x");
    EXPECT_EQ(Settle(next, 7), Lines{"7 modify /new"});
}

TEST_F(DetectorTest, TheWorkingDirectoryIsSilentAndComesBackPrivate)
{
    Register(7, drift);
    Start();
    Watch(drift, 7);
    const std::string working = drift + dvtest::WorkingPath();
    const std::string bin = working + "/#QuilRecycle";
    // Nothing in this test makes the directory or the bin. The detector does so when it adds the
    // watch.
    EXPECT_EQ(ModeOf(working), 0700u);
    EXPECT_EQ(ModeOf(bin), 0700u);

    dvtest::WriteFile(working + "/part", "x");
    dvtest::WriteFile(bin + "/old", "x");
    fs::create_directories(working + "/tmp/deep");
    ASSERT_EQ(rename((working + "/part").c_str(), (drift + "/placed").c_str()), 0);
    // Even the file moved from the working directory into the visible folder gives no line.
    EXPECT_EQ(Settle(drift, 7), Lines{});

    fs::remove_all(bin);
    EXPECT_TRUE(WaitUntil([&] { return fs::is_directory(bin); }));
    EXPECT_EQ(ModeOf(bin), 0700u);
    fs::remove_all(working + "/tmp");
    Settle(drift, 7);
    // The bin may come back between the two removals; then again.
    bool deleted = false;
    for (int i = 0; i < 100 && !deleted; ++i) {
        // rmdir() needs an empty directory, so the bin goes first, and the second call fails if
        // the detector has put it back by then. The tmp folder was removed above for the same
        // reason.
        rmdir(bin.c_str());
        deleted = rmdir(working.c_str()) == 0;
    }
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(WaitUntil([&] { return fs::is_directory(bin); }));
    EXPECT_EQ(ModeOf(working), 0700u);
    EXPECT_EQ(ModeOf(bin), 0700u);
    EXPECT_EQ(Settle(drift, 7), Lines{});

    // Out of every watched folder, from the working directory or the
    // directory itself: the flush of unpaired halves that follows has only
    // the user's removal, and the directory comes back.
    dvtest::WriteFile(working + "/leaving", "x");
    dvtest::WriteFile(drift + "/y", "x");
    Settle(drift, 7);
    ASSERT_EQ(rename((working + "/leaving").c_str(), (outside / "leaving").c_str()), 0);
    ASSERT_EQ(rename((drift + "/y").c_str(), (outside / "y").c_str()), 0);
    EXPECT_EQ(sink->WaitFor("7 remove /y"), Lines{"7 remove /y"});
    // Written again because the last step moved it out. Its removal is needed once more to mark
    // the next flush.
    dvtest::WriteFile(drift + "/y", "x");
    Settle(drift, 7);
    ASSERT_EQ(rename(working.c_str(), (outside / "working").c_str()), 0);
    ASSERT_EQ(rename((drift + "/y").c_str(), (outside / "y").c_str()), 0);
    EXPECT_EQ(sink->WaitFor("7 remove /y"), Lines{"7 remove /y"});
    EXPECT_TRUE(WaitUntil([&] { return fs::is_directory(bin); }));
    EXPECT_EQ(ModeOf(working), 0700u);
}

TEST_F(DetectorTest, ALostRootIsReportedWithNoEventOfItsOwn)
{
    dvtest::NoticeListener ui(conf / "ui.sock");
    const std::string gone = outside / "Gone";
    const std::string moved = outside / "Moved";
    fs::create_directories(gone + "/sub");
    fs::create_directories(moved);
    Register(7, drift);
    Register(8, gone);
    Register(9, moved);
    Start();
    Watch(drift, 7);
    Watch(gone, 8);
    Watch(moved, 9);

    // An ASSERT in a lambda leaves only the lambda. Each call takes the next notice, so the losses
    // are caused and checked one at a time to keep their order known.
    const auto expect_notice = [&](uint64_t sess_id, int error) {
        PObject notice;
        ASSERT_TRUE(ui.Next(notice, 20000));
        EXPECT_EQ(notice["notify"].asString(), "error");
        EXPECT_EQ(notice["session_id"].asUInt64(), sess_id);
        EXPECT_EQ(notice["error_type"].asInt32(), error);
    };
    RemoveFolder(gone);
    expect_notice(8, -17);
    ASSERT_EQ(rename(moved.c_str(), (outside / "Elsewhere").c_str()), 0);
    expect_notice(9, -17);
    // A synthetic record on the real watch of a folder that is still mounted. The Settle() below
    // still expects its marker from this folder.
    kernel->AddRecord(kernel->WatchOf(drift), IN_UNMOUNT);
    expect_notice(7, -30);

    // What the moved folder does is no longer the session's; of the deleted
    // one only the contents deleted before it show.
    dvtest::WriteFile(outside / "Elsewhere/f", "x");
    for (const std::string& line : Settle(drift, 7))
        EXPECT_TRUE(line == "8 remove-dir /sub" || line == "8 remove-dir " + dvtest::WorkingPath()) << line;
    // Each lost root has sent exactly one notice, as the three expected ones were taken above.
    EXPECT_TRUE(ui.Drain().empty());
}

TEST_F(DetectorTest, AnOverflowDropsPendingHalvesAndRescansEverySessionOnce)
{
    Register(7, drift);
    Register(8, other);
    Start();
    Watch(drift, 7);
    Watch(other, 8);
    // The half of a move and the overflow are joined in one buffer with the half first, so that it
    // is already pending when the overflow arrives. The kernel reports an overflow with watch
    // descriptor -1, as it belongs to no folder.
    std::vector<char> bytes =
        dvtest::ScriptedINotifyKernel::Record(kernel->WatchOf(drift), IN_MOVED_FROM, 77, "x");
    const std::vector<char> overflow = dvtest::ScriptedINotifyKernel::Record(-1, IN_Q_OVERFLOW);
    bytes.insert(bytes.end(), overflow.begin(), overflow.end());
    kernel->AddBytes(bytes);
    // Scripted bytes do not pass through the real inotify queue, so the marker of Settle() alone
    // would not prove that they have been read.
    ASSERT_TRUE(WaitUntil([&] { return kernel->Pending() == 0; }));
    // The overflow cannot say whose events were lost, so both sessions are rescanned from their
    // roots.
    EXPECT_EQ(Settle(drift, 7), (Lines{"7 rescan /", "8 rescan /"}));
    EXPECT_EQ(CountOf(conf.Log(), "Event queue overflow, rescan watch"), 1u);
    // The next flush of unpaired halves has no removal of the dropped one.
    dvtest::WriteFile(drift + "/y", "x");
    Settle(drift, 7);
    ASSERT_EQ(rename((drift + "/y").c_str(), (outside / "y").c_str()), 0);
    EXPECT_EQ(sink->WaitFor("7 remove /y"), Lines{"7 remove /y"});
}

TEST_F(DetectorTest, OnlyPrefixAndPathRulesDropEventsAndARenameNeedsBothPathsOut)
{
    // Three kinds of rule: a name prefix, a folder path and an extension. Of the three files
    // written below, ~hidden meets the first and /skip/f the second and both are dropped, while
    // a.tmp still comes through.
    Register(7, drift,
             std::string(kEmptyFilter) + "[Common]\nblack_prefix = \"~\"\nblack_dir_prefix = \"/skip\"\n"
                                         "[File]\nblack_ext = \"tmp\"\n");
    Start();
    Watch(drift, 7);
    fs::create_directories(drift + "/skip");
    Settle(drift, 7);
    dvtest::WriteFile(drift + "/~hidden", "x");
    dvtest::WriteFile(drift + "/skip/f", "x");
    dvtest::WriteFile(drift + "/a.tmp", "x");
    EXPECT_EQ(Settle(drift, 7), Lines{"7 modify /a.tmp"}) << "the extension is the workers' to filter";

    ASSERT_EQ(rename((drift + "/~hidden").c_str(), (drift + "/shown").c_str()), 0);
    ASSERT_EQ(rename((drift + "/shown").c_str(), (drift + "/~again").c_str()), 0);
    ASSERT_EQ(rename((drift + "/~again").c_str(), (drift + "/~still").c_str()), 0);
    ASSERT_EQ(rename((drift + "/~still").c_str(), (drift + "/skip/in").c_str()), 0);
    // The first two renames have one visible end each and are handed on. From /~again to /~still
    // and on to /skip/in both ends are filtered, so two of the four moves leave no line.
    EXPECT_EQ(Settle(drift, 7), (Lines{"7 rename /~hidden /shown", "7 rename /shown /~again"}));
}

TEST_F(DetectorTest, ASessionMissingFromTheRegistryIsPushedUnfiltered)
{
    Register(7, drift);
    Start();
    Watch(drift, 7);
    // Watched without a Register(), so there are no lists to ask when its event comes. The event
    // is handed on and only a log line tells of it.
    Watch(other, 5);
    dvtest::WriteFile(other + "/f", "x");
    EXPECT_EQ(Settle(drift, 7), Lines{"5 modify /f"});
    EXPECT_TRUE(WaitForLog("can not find registry entry for session 5 (event path: '/f')"));
}

TEST_F(DetectorTest, FoldersTheWatchLimitKeptOutAreRetriedOnTheClockAndRescanned)
{
    fs::create_directories(drift + "/big/in");
    // The kernel refuses a watch for this path. The walk then does not get to /big/in either, yet
    // the log counts one folder, the one refused.
    kernel->SetFull(drift + "/big", true);
    kernel->SetFull(other, true);
    Register(7, drift);
    Register(8, other);
    Start();
    Watch(drift, 7);
    EXPECT_TRUE(WaitForLog("1 folders are not watched", 1));
    ASSERT_EQ(detector->AddWatch(other, 8), 0);
    EXPECT_TRUE(WaitForLog("1 folders are not watched", 2));
    EXPECT_TRUE(WaitForLog("fs.inotify.max_user_watches"));
    dvtest::WriteFile(drift + "/big/in/f", "x");
    dvtest::WriteFile(other + "/f", "x");
    // Neither write is seen, as no watch covers the two places. The rescans expected later are
    // what makes up for them.
    EXPECT_EQ(Settle(drift, 7), Lines{});

    kernel->SetFull(drift + "/big", false);
    kernel->SetFull(other, false);
    // The clock goes from 1000 to 1599, one short of the interval of 600. The next step brings it
    // to 1600, and the retry is due.
    now += 599;
    EXPECT_EQ(Settle(drift, 7), Lines{}) << "not yet due";
    now += 1;
    // The rescan covers only what was kept out: /big in session 7, but the whole of session 8,
    // whose root itself had no watch.
    EXPECT_EQ(sink->WaitFor("8 rescan /"), (Lines{"7 rescan /big", "8 rescan /"}));
    dvtest::WriteFile(drift + "/big/in/f", "y");
    dvtest::WriteFile(other + "/f", "y");
    EXPECT_EQ(Settle(drift, 7), (Lines{"7 modify /big/in/f", "8 modify /f"}));
}

TEST_F(DetectorTest, WatchRequestsNeverWaitForATreeBeingAdded)
{
    fs::create_directories(drift + "/slow");
    Register(7, drift);
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    // Stops the detector's thread in the middle of its walk, with the request for the first folder
    // half done, until release() is called.
    kernel->SetHook([&](const std::string& path) {
        if (path != drift + "/slow")
            return;
        std::unique_lock<std::mutex> hold(lock);
        entered = true;
        changed.notify_all();
        changed.wait(hold, [&] { return released; });
    });
    const auto release = [&] {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
    };
    Start();
    ASSERT_EQ(detector->AddWatch(drift, 7), 0);
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, kPatience, [&] { return entered; }));
    }
    // Run on a thread of their own, so that calls which do block show as a time-out here and do
    // not hang the test.
    auto calls = std::async(std::launch::async, [&] {
        return detector->AddWatch(other, 8) == 0 && detector->RemoveWatch(9) == 0;
    });
    const bool returned = calls.wait_for(kPatience) == std::future_status::ready;
    // Released before the result is checked. Otherwise a blocked call would never end, and neither
    // would the wait for it in the future's destructor.
    release();
    EXPECT_TRUE(returned) << "a watch request waited for the walk";
    EXPECT_TRUE(calls.get());
    EXPECT_TRUE(WaitForLog("'" + other + "' is added to watch"));
}

// The loop reads with a time-out of half a second; a request made while it
// waits ends the wait, which the first rescan of a session waits for.
TEST_F(DetectorTest, AQueuedRequestIsAppliedWithoutWaitingForTheReadsTimeOut)
{
    Start();
    // Waits until the start-up is over, so that the first timed request below does not pay for it.
    ASSERT_EQ(detector->WaitForRequests(kPatience), 0);
    for (uint64_t sess_id = 7; sess_id < 10; ++sess_id) {
        const std::string folder = outside / ("Drift" + std::to_string(sess_id));
        fs::create_directories(folder);
        Register(sess_id, folder);
        // Just after the last request was applied, as the loop begins a
        // new read.
        ASSERT_EQ(detector->AddWatch(folder, sess_id), 0);
        // 300 ms is less than the half second of the read, so a request left to the time-out will
        // normally miss it. One could still fall near the end of a read and pass, which three
        // rounds make unlikely.
        EXPECT_EQ(detector->WaitForRequests(std::chrono::milliseconds(300)), 0) << folder;
    }
}

TEST_F(DetectorTest, WithoutAnInstanceTheLoopStillWaitsEachRound)
{
    // A kernel whose inotify_init fails. It has to replace the fixture's before Start(), which
    // passes the pointer on.
    kernel = std::make_shared<dvtest::ScriptedINotifyKernel>(true);
    Start();
    EXPECT_TRUE(WaitForLog("fatal: inotify_init: Too many open files (24)"));
    // Processor time of the whole process, all threads included. A loop that spins instead of
    // waiting would use up to 1.5 seconds in the sleep below, three times the 0.5 allowed.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_EQ(detector->AddWatch(drift, 7), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    const auto seconds = [](const rusage& r) {
        return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
    };
    EXPECT_LT(seconds(after) - seconds(before), 0.5);
    // True here, unlike after Stop() and Join(): the loop still runs, it just has no source of
    // events.
    EXPECT_TRUE(detector->WaitForChangesSeen(kPatience)) << "nothing can be held back";
    detector.reset();
}

TEST_F(DetectorTest, AnUnmountedRootSendsItsNotice)
{
    if (!g_private_mounts)
        GTEST_SKIP() << "no private mount namespace here";
    const std::string volume = outside / "Volume";
    fs::create_directories(volume);
    if (mount("none", volume.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs is refused here";
    fs::create_directories(drift + "/mnt");
    // A second file system inside the watched folder, mounted before the walk. The walk leaves it
    // out because its device differs, so the file written there gives no line.
    const bool below = mount("none", (drift + "/mnt").c_str(), "tmpfs", 0, "size=1m") == 0;
    ASSERT_TRUE(below);
    dvtest::NoticeListener ui(conf / "ui.sock");
    Register(7, drift);
    Register(8, volume);
    Start();
    Watch(drift, 7);
    Watch(volume, 8);
    EXPECT_TRUE(WaitForLog(drift + "/mnt is not on the same device"));
    dvtest::WriteFile(drift + "/mnt/f", "x");
    EXPECT_EQ(Settle(drift, 7), Lines{});

    // A plain unmount fails with EBUSY while a file or directory is open there, so its success
    // also shows that the detector keeps none open. Inotify watches do not hold a mount.
    ASSERT_EQ(umount2(volume.c_str(), 0), 0);
    PObject notice;
    ASSERT_TRUE(ui.Next(notice, 20000));
    EXPECT_EQ(notice["session_id"].asUInt64(), 8u);
    EXPECT_EQ(notice["error_type"].asInt32(), -30);
    // Detached even if still busy, so that the mount point does not stand in the way when the
    // temporary folder is removed.
    umount2((drift + "/mnt").c_str(), MNT_DETACH);
}

} // namespace

int main(int argc, char** argv)
{
    // Done first, while no other thread exists: a mount namespace belongs to the calling thread
    // and is inherited by the threads started later, such as the detector's.
    g_private_mounts = dvtest::EnterPrivateMounts();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
