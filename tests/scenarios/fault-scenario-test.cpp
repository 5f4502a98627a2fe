// Faults around a running sync: connections cut at random byte offsets and
// a server killed and restarted (the trees converge, cut transfers resume),
// a sync folder that runs out of space (the download fails cleanly and
// succeeds once there is room), and a server the daemon may no longer trust
// or that no longer takes its token (an error notice, nothing moves,
// nothing local is removed).
//
// DV_FAULT_SEED repeats a run of the random offsets; every run prints its
// seed.

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/pobject.h"
#include "testclient/test-client.h"
#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/support/private-mounts.h"
#include "tests/support/random-content.h"
#include "tests/support/sync-scenario.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"
#include "tests/support/working-path.h"

namespace {

using dvtest::RandomContent;
using dvtest::Side;
using dvtest::SyncScenario;
using dvtest::WaitFor;
using namespace std::chrono_literals;

// Before gtest starts a thread: the tmpfs of the disk-full case stays ours.
const bool g_private_mounts = dvtest::EnterPrivateMounts();

unsigned long Seed()
{
    const char* text = std::getenv("DV_FAULT_SEED");
    const unsigned long seed =
        text && *text ? std::strtoul(text, nullptr, 10) : static_cast<unsigned long>(std::time(nullptr));
    std::printf("fault seed %lu (DV_FAULT_SEED repeats it)\n", seed);
    return seed;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The request named, for path, that went on from a non-zero offset: a
// transfer resumed where a cut one had ended.
bool Resumed(const SyncScenario& s, const std::string& name, const std::string& path)
{
    static const std::regex offset(R"(offset"?: ([1-9][0-9]*))");
    for (const dvtest::LoggedRequest& r : s.Requests())
        if (r.name == name && r.line.find("\"" + path + "\"") != std::string::npos &&
            std::regex_search(r.line, offset))
            return true;
    return false;
}

// The server is killed in the middle of downloads and uploads and comes
// back on the same port with its whole state, so the daemon goes on from
// the sync id it reached and the event rows agree with both trees.
TEST(FaultScenario, CutConnectionsAndAServerRestartConverge)
{
    std::mt19937_64 random(Seed());
    SyncScenario s;
    // Large enough that every cut falls inside the content.
    const size_t down_size = (2 << 20) + random() % (1 << 20);
    const size_t up_size = (2 << 20) + random() % (1 << 20);
    const std::string down = RandomContent(random, down_size);
    const std::string up = RandomContent(random, up_size);
    // Alone at first, so that the first resumable download is its own.
    s.Write(Side::Server, "/down/big.bin", down);

    const auto cut = [&random](size_t from, size_t to) {
        return std::to_string(from + random() % (to - from));
    };
    const auto set_faults = [&s](const std::vector<std::string>& rules) {
        for (const std::string& rule : rules)
            std::printf("fault: %s\n", rule.c_str());
        s.SetFaults(rules);
    };
    set_faults({
        "command=resume_download cut_after=" + cut(down_size / 4, down_size * 3 / 4) + " times=1",
        "command=pull_event cut_after=" + cut(1, 400) + " times=1",
        "command=long_poll cut_after=" + cut(1, 100) + " times=1",
    });
    ASSERT_TRUE(s.Start());
    EXPECT_TRUE(WaitFor([&] { return Resumed(s, "resume_download", "/down/big.bin"); }, 60s, 100ms))
        << "the cut download of /down/big.bin did not resume";

    // Killed in the middle of more downloads and of uploads, and back on
    // the same port with what it had taken.
    for (int i = 0; i < 20; ++i)
        s.Write(Side::Server, "/down/small-" + std::to_string(i), RandomContent(random, random() % 20000));
    for (int i = 0; i < 10; ++i)
        s.Write(Side::Server, "/later/server-" + std::to_string(i), RandomContent(random, random() % 600000));
    for (int i = 0; i < 10; ++i)
        s.Write(Side::Local, "/mine/local-" + std::to_string(i), RandomContent(random, random() % 300000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 1500));
    s.StopServer(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 + random() % 2000));
    ASSERT_TRUE(s.StartServer());
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_TRUE(s.LocalBytes("/down/big.bin") == down);

    // Cuts of what the daemon sends.
    set_faults({
        "command=resume_upload cut_request_after=" + cut(up_size / 4, up_size * 3 / 4) + " times=1",
        "command=upload cut_request_after=" + cut(1, 2000) + " times=2",
    });
    s.Write(Side::Local, "/up/big.bin", up);
    for (int i = 0; i < 20; ++i)
        s.Write(Side::Local, "/up/small-" + std::to_string(i), RandomContent(random, random() % 20000));
    EXPECT_TRUE(WaitFor([&] { return Resumed(s, "resume_upload", "/up/big.bin"); }, 60s, 100ms))
        << "the cut upload of /up/big.bin did not resume";
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_TRUE(s.ServerBytes("/up/big.bin") == up);
}

TEST(FaultScenario, ADownloadThatDoesNotFitFailsCleanlyAndSucceedsOnceThereIsRoom)
{
    if (!g_private_mounts)
        GTEST_SKIP() << "no private mount namespace here";
    std::mt19937_64 random(Seed());
    SyncScenario s;
    const std::string folder = s.folder();
    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m,mode=0700"), 0) << strerror(errno);
    struct Unmount {
        const std::string& at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder};

    const std::string big = RandomContent(random, 3 << 20);
    s.Write(Side::Server, "/small.txt", "fits");
    s.Write(Side::Server, "/big.bin", big);
    ASSERT_TRUE(s.Start());

    // The small file arrives, the big one is tried and does not fit.
    ASSERT_TRUE(WaitFor([&] { return s.LocalBytes("/small.txt") == "fits"; }, 60s, 100ms));
    const auto tried = [&s] {
        size_t n = 0;
        for (const dvtest::LoggedRequest& r : s.Requests())
            n += (r.name == "download" || r.name == "resume_download") &&
                 r.line.find("\"/big.bin\"") != std::string::npos;
        return n;
    };
    ASSERT_TRUE(WaitFor([&] { return tried() >= 1; }, 60s, 100ms));
    const size_t first = tried();
    // Tried again while there is no room, never placed in part.
    EXPECT_TRUE(WaitFor(
        [&] {
            EXPECT_FALSE(Exists(folder + "/big.bin")) << "a partial /big.bin appeared";
            return tried() > first;
        },
        60s, 100ms))
        << "the download was not retried";
    EXPECT_FALSE(Exists(folder + "/big.bin"));
    bool told = false;
    for (PObject& notice : s.client()->TakeNotices())
        told = told || (notice["notify"].asString() == "error" && notice["error_type"].asInt64() == -22);
    EXPECT_TRUE(told) << "no notice of the full disk";

    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT, "size=16m,mode=0700"), 0)
        << strerror(errno);
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_TRUE(s.LocalBytes("/big.bin") == big);
    EXPECT_EQ(s.StopDaemon(), 0);
}

// A fault of the daemon's own disk, injected through its file-system seam
// as any user may: the server's files arrive whole all the same (new ones,
// and where the row says, edits over files in place), and nothing of the
// failed tries stays in the working folder.
struct LocalFaultRow {
    const char* name;
    std::string rules;
    // The error notice the daemon must send meanwhile; 0: none asked.
    int64_t notice;
    // The server edits the files once they are in: the new content is
    // placed over files in place.
    bool edits;
    // The faults begin with a restart once the first files are in, and the
    // last check follows another start without them.
    bool restart;
};

void PrintTo(const LocalFaultRow& row, std::ostream* out)
{
    *out << row.name;
}

const LocalFaultRow kLocalFaults[] = {
    // A received file runs out of space after its first region.
    {"ADiskFullInTheMiddleOfAReceive",
     "op=write path=" + dvtest::WorkingPath() + "/ skip=1 times=2 error=ENOSPC", -22, false, false},
    // The signature of new content runs out of space after its header.
    {"ADiskFullInTheMiddleOfASignature", "op=write path=/db/sign/ skip=1 times=1 error=ENOSPC", 0, false,
     false},
    // The working folder on another file system than the target: every
    // rename into /docs fails, the content is copied into place.
    {"AFinalMoveAcrossDevices", "op=rename path=/docs/ error=EXDEV", 0, true, false},
    // The event database's syncs fail for a while: a group of records whose
    // commit fails is written again, so the sync id stored after it never
    // stands without them.
    {"FailingSyncsOfTheEventDatabase", "op=fsync path=event-db.sqlite times=4 error=EIO", 0, true, true},
    // The folder of placed files cannot be synced for a while: their
    // records wait, in their group, until it can.
    {"FailingSyncsOfAFolderOfPlacedFiles", "op=fsync path=/docs/sub times=4 error=EIO", 0, true, true},
};

class LocalFault : public ::testing::TestWithParam<LocalFaultRow> {};

TEST_P(LocalFault, TheServersFilesArriveWhole)
{
    const LocalFaultRow& row = GetParam();
    std::mt19937_64 random(Seed());
    dvtest::ScenarioOptions options;
    options.local_faults = row.restart ? "" : row.rules;
    SyncScenario s(options);
    const auto files = [&](const std::string& tag) {
        s.Write(Side::Server, "/docs/a.txt", "a " + tag);
        s.Write(Side::Server, "/docs/big.bin", RandomContent(random, (1 << 20) + random() % (1 << 20)));
        s.Write(Side::Server, "/docs/sub/c.bin", RandomContent(random, 100000 + random() % 100000));
    };
    files("first");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    if (row.restart) {
        EXPECT_EQ(s.StopDaemon(), 0);
        s.SetLocalFaults(row.rules);
        ASSERT_TRUE(s.StartDaemon());
    }
    if (row.edits) {
        files("edited");
        ASSERT_TRUE(s.Settle());
        EXPECT_TRUE(s.ExpectEqual());
        EXPECT_EQ(s.LocalBytes("/docs/a.txt"), "a edited");
    }
    if (row.notice != 0) {
        bool told = false;
        for (PObject& notice : s.client()->TakeNotices())
            told = told ||
                   (notice["notify"].asString() == "error" && notice["error_type"].asInt64() == row.notice);
        EXPECT_TRUE(told) << "no error notice " << row.notice;
    }
    if (row.restart) {
        s.StopDaemon();
        s.SetLocalFaults("");
        ASSERT_TRUE(s.StartDaemon());
        ASSERT_TRUE(s.Settle());
        EXPECT_TRUE(s.ExpectEqual());
    }
    EXPECT_EQ(s.StopDaemon(), 0);
    EXPECT_NE(s.DaemonLogText().find("Local fault injected"), std::string::npos) << "no fault was injected";
    EXPECT_EQ(dvtest::WorkingLeftovers(s.folder()), std::vector<std::string>{})
        << "the daemon's working folder after the stop";
}

INSTANTIATE_TEST_SUITE_P(FaultScenario, LocalFault, ::testing::ValuesIn(kLocalFaults),
                         [](const ::testing::TestParamInfo<LocalFaultRow>& info) { return info.param.name; });

// A server the daemon must stop working with: the notice it sends, and what
// makes the server turn it away.
struct RefusalRow {
    const char* name;
    int64_t error;
    void (*refuse)(SyncScenario& s);
};

void PrintTo(const RefusalRow& row, std::ostream* out)
{
    *out << row.name;
}

const RefusalRow kRefusals[] = {
    {"TokenNoLongerAccepted", -6, [](SyncScenario& s) { s.SetFaults({"error=-6"}); }},
    {"CertificateChangedUnderThePin", -25,
     [](SyncScenario& s) {
         const dvtest::TestCertificates& certs = dvtest::TestCertificates::Get();
         s.StopServer();
         s.SetServerCertificate(certs.otherCert(), certs.otherKey());
         ASSERT_TRUE(s.StartServer());
     }},
};

class RefusedServer : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(RefusedServer, TheDaemonSaysSoAndMovesNothing)
{
    const RefusalRow& row = GetParam();
    SyncScenario s;
    s.Write(Side::Server, "/kept.txt", "kept");
    s.Write(Side::Server, "/docs/also-kept.txt", "also kept");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    ASSERT_TRUE(s.ExpectEqual());
    s.client()->TakeNotices();

    row.refuse(s);
    s.Remove(Side::Server, "/kept.txt");
    s.Remove(Side::Server, "/docs");
    s.Write(Side::Server, "/new-on-server.txt", "server");
    s.Write(Side::Local, "/new-here.txt", "local");

    bool noticed = false;
    EXPECT_TRUE(WaitFor(
        [&] {
            for (PObject& notice : s.client()->TakeNotices())
                noticed = noticed || (notice["notify"].asString() == "error" &&
                                      notice["error_type"].asInt64() == row.error);
            return noticed;
        },
        60s, 100ms))
        << "no error notice " << row.error;
    // Long enough for a retry or two to have moved something.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_EQ(s.LocalBytes("/kept.txt"), "kept");
    EXPECT_EQ(s.LocalBytes("/docs/also-kept.txt"), "also kept");
    EXPECT_FALSE(Exists(s.folder() + "/new-on-server.txt"));
    EXPECT_TRUE(Exists(s.folder() + "/new-here.txt"));
    EXPECT_EQ(s.ServerTree().count("/new-here.txt"), 0u);
    // The workers retry what they could not send as a failed channel, not
    // as a code they never expect.
    const std::string log = s.DaemonLogText();
    const size_t crit = log.find("[CRIT]");
    EXPECT_EQ(crit, std::string::npos) << log.substr(crit, log.find('\n', crit) - crit);
    EXPECT_EQ(s.StopDaemon(), 0);
}

INSTANTIATE_TEST_SUITE_P(FaultScenario, RefusedServer, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalRow>& info) { return info.param.name; });

} // namespace
