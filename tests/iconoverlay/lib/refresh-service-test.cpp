/*
 * Runs a RefreshService inside the test process against a temporary home folder and checks what
 * peers on its Unix socket can make it do. Requests come either through the emblem message
 * functions or as raw bytes from SendRaw; their effect is read back from the shared PathCache and
 * from RecordingTarget, which notes refreshes in order. Serving happens on other threads, so tests
 * poll with WaitFor and use Sync as a barrier before checking that something did not happen.
 * PathCache and EventPool are process-wide, so whatever one test leaves there the next would see.
 */
#include "iconoverlay/lib/refresh-service.h"

#include <pwd.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/emblem/emblem-messages.h"
#include "iconoverlay/lib/event-pool.h"
#include "iconoverlay/lib/extension-log.h"
#include "iconoverlay/lib/path-cache.h"
#include "lib/channel/channel.h"
#include "lib/filestatus/file-status-info.h"
#include "lib/util/home-dir.h"
#include "protocol/pstream.h"
#include "tests/iconoverlay/lib/refresh-test-support.h"
#include "tests/support/emblem-home.h"
#include "tests/support/syslog-recorder.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"

namespace {

using dvtest::EmblemHome;
using dvtest::WaitFor;
using namespace std::chrono_literals;

using dvtest::CachedStatus;
using dvtest::RecordingTarget;
using dvtest::RefreshRequest;

// A raw connection to the socket, for peers the real sender would never be.
int Connect(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The bytes of one request in the PStream encoding.
std::string Encoded(const PObject& request)
{
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string bytes;
    // Drains the other end while Send runs, so a request larger than the socket buffer cannot
    // block the sender.
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pair[1], buf, sizeof buf)) > 0)
            bytes.append(buf, static_cast<size_t>(n));
    });
    {
        // The read loop ends only when pair[0] is closed, and nothing here closes it but the
        // channel leaving this scope. Joining inside the block would hang.
        Channel channel;
        channel.Open(pair[0], false);
        PStream stream;
        EXPECT_EQ(stream.Send(channel, request), 0);
    }
    reader.join();
    ::close(pair[1]);
    return bytes;
}

// Whether the listener is up; the probe connection closes at once, so it
// holds nobody up.
bool CanConnect(const std::string& path)
{
    const int fd = Connect(path);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// An ASSERT failure here ends only this helper, not the calling test. Empty bytes pass the write
// check with 0 == 0, which makes a peer that connects and closes without a word.
void SendRaw(const std::string& socket, const std::string& bytes)
{
    const int fd = Connect(socket);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

class RefreshServiceTest : public ::testing::Test {
protected:
    RefreshServiceTest() : override_(home_.path()), db_(home_.path()), service_(target_)
    {
        root_ = home_ / "S";
        EmblemHome::MakeFolders(root_);
        socket_ = home_ / ".driftvale-ipc-socket";
        EnableDebug();
        // CountSyslog should see only the lines of the test about to run.
        dvtest::ClearSyslog();
    }
    ~RefreshServiceTest() override
    {
        // Stop comes before Clear, or a request still being served could put an entry back for the
        // next test to find. Some tests have stopped the service already, so Stop must bear a
        // second call.
        service_.Stop();
        PathCache::GetInstance().Clear();
    }

    void Start()
    {
        service_.Start();
        // Both conditions are needed: the socket can accept peers while the cache is still
        // loading.
        ASSERT_TRUE(WaitFor([&] { return service_.CacheReady() && CanConnect(socket_); }, 10s));
    }

    // Sends "syncing" for a marker path and waits for it, which shows every
    // earlier request was served.
    void Sync(const std::string& marker)
    {
        // The marker must not be cached as syncing yet, or the wait succeeds at once and proves
        // nothing. Each call also leaves one cache entry and at least one recorded refresh, which
        // the counts in the tests include.
        SyncingEvent2Module(marker, root_);
        ASSERT_TRUE(FlushEmblemMessages(10s));
        ASSERT_TRUE(WaitFor([&] { return CachedStatus(marker) == FSTAT_SYNCING; }, 10s)) << marker;
    }

    // Members are built in this order and destroyed in reverse: the folder exists before override_
    // and db_ use its path, and service_ goes before the target_ it was given.
    dvtest::TempDir home_;
    HomePathOverride override_;
    EmblemHome db_;
    RecordingTarget target_;
    RefreshService service_;
    std::string root_;
    std::string socket_;
};

TEST_F(RefreshServiceTest, SocketIsPrivateAndRequestsReachTheCache)
{
    Start();
    struct stat st {};
    ASSERT_EQ(::lstat(socket_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(dvtest::CountSyslog("bind successfull for path = '" + socket_ + "'", LOG_INFO), 1);

    const std::string file = root_ + "/a/b.txt";
    Sync(file);
    // Folders between the file and the sync folder are refreshed too, but not the sync folder
    // itself: a/b.txt gives the file and then a.
    EXPECT_EQ(target_.Refreshed(), (std::vector<std::string>{file, root_ + "/a"}));
    UptodateEvent2Module(file, root_);
    ReadOnlyEvent2Module(root_ + "/r", root_);
    NoPermEvent2Module(root_ + "/n", root_);
    Sync(root_ + "/marker");
    // An up-to-date path is dropped from the cache rather than stored with a status.
    EXPECT_EQ(CachedStatus(file), -1);
    EXPECT_EQ(CachedStatus(root_ + "/r"), FSTAT_READ_ONLY);
    EXPECT_EQ(CachedStatus(root_ + "/n"), FSTAT_NO_PERM);
    RefreshFileBrowser2Module();
    ClearFileStatu2Module();
    ASSERT_TRUE(FlushEmblemMessages(10s));
    ASSERT_TRUE(WaitFor([] { return PathCache::GetInstance().Size() == 0; }, 10s));
    EXPECT_EQ(target_.Refreshed().back(), "*");
}

TEST_F(RefreshServiceTest, RequestsBeforeTheCacheLoadsRunAfterInOrder)
{
    const std::string file = root_ + "/f";
    EmblemHome::SetStatus(file, FSTAT_SYNCING);
    EmblemHome::SetStatus(root_ + "/kept", FSTAT_READ_ONLY);
    // A writer holds the file-status database until the requests are in;
    // the daemon's own connection lets go first.
    FileStatusDB::destroy();
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open((db_.DbFolder() + "/file-status.sqlite").c_str(), &writer), SQLITE_OK);
    // Setting each row's status to itself takes the write lock without changing what the service
    // will load.
    ASSERT_EQ(sqlite3_exec(writer,
                           "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                           "UPDATE fstatinfo SET syncStatus = syncStatus;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The fixture's Start would time out here, since it waits for the cache that the writer is
    // holding back.
    service_.Start();
    ASSERT_TRUE(WaitFor([&] { return CanConnect(socket_); }, 10s));
    // Sent raw: the daemon's sender would keep only the newest of a path.
    SendRaw(socket_, Encoded(RefreshRequest("uptodate", file, root_)));
    SendRaw(socket_, Encoded(RefreshRequest("no-perm", root_ + "/late", root_)));
    SendRaw(socket_, Encoded(RefreshRequest("read-only", root_ + "/late", root_)));
    ASSERT_TRUE(WaitFor([] { return EventPool::GetInstance().Size() == 3; }, 10s));
    EXPECT_FALSE(service_.CacheReady());
    EXPECT_TRUE(target_.Refreshed().empty()) << "nothing runs before the cache is loaded";
    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
    // In exclusive locking mode SQLite keeps the file lock after COMMIT; closing the connection is
    // what releases it.
    sqlite3_close(writer);
    ASSERT_TRUE(WaitFor([&] { return CachedStatus(root_ + "/late") == FSTAT_READ_ONLY; }, 10s));
    // The database says syncing for this file, so had the request run first, the load would have
    // brought that status back.
    EXPECT_EQ(CachedStatus(file), -1) << "the request ran after the load";
    EXPECT_EQ(CachedStatus(root_ + "/kept"), FSTAT_READ_ONLY);
    // The path sent twice appears twice: waiting requests are not merged, and the later one
    // decides the cached status.
    EXPECT_EQ(target_.Refreshed(), (std::vector<std::string>{file, root_ + "/late", root_ + "/late"}));
}

TEST_F(RefreshServiceTest, BadPeersAreDroppedAndTheNextServed)
{
    Start();
    PObject deep;
    PObject* level = &deep;
    // Each step adds a member and descends into it, giving an object nested 100 levels deep.
    for (int i = 0; i < 100; ++i)
        level = &(*level)["x"];
    const std::string valid = Encoded(RefreshRequest("syncing", root_ + "/x", root_));
    const std::string long_name(40 * 1024, 'p');
    // The first input states its length, 3 escaped bytes plus 7 letters, because it contains a NUL
    // that would otherwise end the string.
    const std::string inputs[] = {
        std::string("\x07\xff\x00garbage", 10),
        valid.substr(0, valid.size() / 2),
        Encoded(deep),
        Encoded(RefreshRequest("syncing", root_ + "/" + long_name, root_ + "/" + long_name)),
        "",
    };
    for (const std::string& bytes : inputs)
        SendRaw(socket_, bytes);
    // A long path is no bad input.
    const std::string long_path = root_ + "/" + std::string(5000, 'l');
    SendRaw(socket_, Encoded(RefreshRequest("syncing", long_path, root_)));
    Sync(root_ + "/after-garbage");
    EXPECT_EQ(CachedStatus(root_ + "/x"), -1) << "the cut request never ran";
    EXPECT_EQ(CachedStatus(long_path), FSTAT_SYNCING);
    // The two entries are long_path and the after-garbage marker, so none of the five inputs left
    // anything behind.
    EXPECT_EQ(PathCache::GetInstance().Size(), 2u);

    // A peer that never writes holds the listener a few seconds at most.
    const int silent = Connect(socket_);
    ASSERT_GE(silent, 0);
    // The silent peer is already connected, so the marker's request has to wait behind it; the
    // limit is the read timeout plus three seconds of slack.
    const auto start = std::chrono::steady_clock::now();
    Sync(root_ + "/after-silence");
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(RefreshListener::kReadSeconds + 3));
    ::close(silent);

    // Stopping does not wait out a silent peer either.
    const int another = Connect(socket_);
    ASSERT_GE(another, 0);
    // Gives the listener time to accept the peer and begin reading, so that Stop has to interrupt
    // a read.
    std::this_thread::sleep_for(200ms);
    const auto stop = std::chrono::steady_clock::now();
    service_.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 2s);
    ::close(another);
}

TEST_F(RefreshServiceTest, TenThousandRequestsAtOnceAreAllServedInOrder)
{
    Start();
    constexpr int kRequests = 10000;
    std::thread sender([&] {
        // Requests go in pairs per path: 0 and 1 are syncing then read-only for d0, 9998 and 9999
        // the same for d4999.
        for (int i = 0; i < kRequests; ++i)
            SendRaw(socket_, Encoded(RefreshRequest(i % 2 ? "read-only" : "syncing",
                                                    root_ + "/d" + std::to_string(i / 2), root_)));
    });
    sender.join();
    Sync(root_ + "/last");
    // 5000 paths plus the marker make 5001 entries, while each of the 10001 requests records one
    // refresh, as the paths lie directly in the sync folder.
    EXPECT_EQ(PathCache::GetInstance().Size(), static_cast<size_t>(kRequests / 2 + 1));
    EXPECT_EQ(CachedStatus(root_ + "/d0"), FSTAT_READ_ONLY) << "the later request of a path won";
    EXPECT_EQ(CachedStatus(root_ + "/d4999"), FSTAT_READ_ONLY);
    EXPECT_EQ(target_.Refreshed().size(), static_cast<size_t>(kRequests + 1));
}

TEST_F(RefreshServiceTest, AnotherUsersPeerIsDropped)
{
    const struct passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr)
        GTEST_SKIP() << "needs root and the user nobody to play another user";
    Start();
    // Open the door the mode keeps shut, so that only the peer check stands.
    ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(home_.path().c_str(), 0755), 0);
    // Encoded before the fork because it starts a thread, which the child of a threaded process
    // should not do.
    const std::string bytes = Encoded(RefreshRequest("syncing", root_ + "/foreign", root_));
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, as after setuid the child may no longer change it. The child
        // leaves through _exit so that it never runs the fixture's teardown, and codes 2 and 3
        // tell a failed user switch from a failed connect.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(2);
        const int fd = Connect(socket_);
        if (fd < 0)
            ::_exit(3);
        // The listener may have dropped us already; that is what we test.
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::close(fd);
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the other user's peer could not connect: " << status;
    // Sent after the child has exited, so once this marker is served the foreign request has had
    // its turn.
    Sync(root_ + "/ours");
    EXPECT_EQ(CachedStatus(root_ + "/foreign"), -1);
}

TEST_F(RefreshServiceTest, OnlyOurOwnSocketGivesWay)
{
    // A stale socket of ours is replaced.
    {
        RecordingTarget other;
        RefreshService first(other);
        first.Start();
        ASSERT_TRUE(WaitFor([&] { return CanConnect(socket_); }, 10s));
        first.Stop();
    }
    Start();
    service_.Stop();
    // Anything else stays, and the listener waits for the path to be free.
    ::unlink(socket_.c_str());
    dvtest::WriteFile(socket_, "someone's file");
    service_.Start();
    // A fixed wait, since a listener that leaves the file alone shows nothing to poll for.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(dvtest::ReadFile(socket_), "someone's file");
    ::unlink(socket_.c_str());
    // Start is not called again: the listener must notice by itself that the path is free.
    ASSERT_TRUE(WaitFor([&] { return CanConnect(socket_); }, 10s));
}

} // namespace
