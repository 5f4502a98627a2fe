// Local changes reaching the server end to end, through the real daemon and
// the real test server: new files and folders of every size class, edits
// sent as deltas, content the server already holds, cut and resumed sends,
// attribute-only changes, names the server cannot take, what is never
// uploaded, server refusals, a read-only session and a file rewritten while
// it uploads. After each row the server's tree equals the local one and
// the request log shows the exchange the row expects.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testclient/test-client.h"
#include "tests/support/sync-scenario.h"
#include "tests/support/wait-for.h"

namespace {

using dvtest::LoggedRequest;
using dvtest::Side;
using dvtest::SyncScenario;
using namespace std::chrono_literals;

constexpr Side L = Side::Local;
constexpr uint64_t kMiB = 1024 * 1024;

// The requests of the log with this action whose request names path.
std::vector<LoggedRequest> About(const std::vector<LoggedRequest>& log, const std::string& name,
                                 const std::string& path)
{
    std::vector<LoggedRequest> found;
    for (const LoggedRequest& r : log)
        if (r.name == name &&
            (path.empty() || r.line.find("\"path\": \"" + path + "\"") != std::string::npos))
            found.push_back(r);
    return found;
}

size_t DryRuns(const std::vector<LoggedRequest>& uploads)
{
    size_t n = 0;
    for (const LoggedRequest& r : uploads)
        n += r.line.find("\"dry_run\": 1") != std::string::npos ? 1 : 0;
    return n;
}

// The uploads that carried file content (not dry runs or attribute-only
// sends), in the order sent.
std::vector<LoggedRequest> WithContent(const std::vector<LoggedRequest>& uploads)
{
    std::vector<LoggedRequest> sent;
    for (const LoggedRequest& r : uploads)
        if (r.line.find("\"data\": {") != std::string::npos)
            sent.push_back(r);
    return sent;
}

// The requests logged after the first since of them.
std::vector<LoggedRequest> Since(const std::vector<LoggedRequest>& log, size_t since)
{
    return std::vector<LoggedRequest>(log.begin() + static_cast<long>(std::min(since, log.size())),
                                      log.end());
}

// size bytes that do not repeat, written to a file of the scenario's own.
std::string NoiseFile(const std::string& path, uint64_t size, uint32_t seed)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr) << path;
    std::vector<uint32_t> block(1 << 16);
    uint32_t x = seed * 2654435761u + 1;
    for (uint64_t done = 0; done < size;) {
        for (uint32_t& word : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            word = x;
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(size - done, block.size() * 4));
        std::fwrite(block.data(), 1, n, out);
        done += n;
    }
    std::fclose(out);
    return path;
}

// What a shell command prints, its last newline dropped.
std::string Shell(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, pipe))
            out += buf;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

std::string Sql(const SyncScenario& s, const std::string& query)
{
    return Shell("sqlite3 -readonly '" + s.EventDbPath() + "' \"" + query + "\"");
}

uint64_t FileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

class UploadScenario : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(s.Start()); }

    std::string Scratch(const std::string& name) const { return scratch / name; }

    dvtest::TempDir scratch;
    SyncScenario s;
};

TEST_F(UploadScenario, NewFilesOfEverySizeAndFoldersMadeOneByOne)
{
    s.Mkdir(L, "/docs");
    s.Mkdir(L, "/docs/deep");
    s.Mkdir(L, "/docs/deep/er");
    s.Write(L, "/docs/empty", "");
    s.WriteFrom(L, "/docs/deep/4k.bin", NoiseFile(Scratch("4k"), 4096, 1));
    s.WriteFrom(L, "/docs/deep/er/limit.bin", NoiseFile(Scratch("limit"), 524288, 2));
    s.WriteFrom(L, "/above.bin", NoiseFile(Scratch("above"), 524289, 3));
    s.Write(L, "/run.sh", "#!/bin/sh\necho hi\n");
    s.SetExec(L, "/run.sh");
    ASSERT_TRUE(s.Settle());
    dvtest::CompareOptions with_mtimes;
    with_mtimes.mtimes = true;
    EXPECT_TRUE(s.ExpectEqual(with_mtimes));

    // The daemon's first rescan and the expansion of a new folder walk the
    // tree while these files are still being written, so a file may first
    // go up as the empty or partial file they found, and a script as its
    // content before its execute bit: each such send is a true state of the
    // file, followed by another once the writer closes it or the bit
    // changes. What must hold is how the last content of each file went.
    const std::vector<LoggedRequest> log = s.Requests();
    const std::vector<std::pair<const char*, uint64_t>> simple = {{"/docs/empty", 0},
                                                                  {"/docs/deep/4k.bin", 4096},
                                                                  {"/docs/deep/er/limit.bin", 524288},
                                                                  {"/run.sh", 18}};
    for (const auto& [path, size] : simple) {
        SCOPED_TRACE(path);
        const std::vector<LoggedRequest> uploads = WithContent(About(log, "upload", path));
        ASSERT_FALSE(uploads.empty());
        EXPECT_EQ(uploads.back().content_bytes, size);
        EXPECT_EQ(DryRuns(About(log, "upload", path)), 0u);
        EXPECT_TRUE(About(log, "resume_upload", path).empty());
    }
    const std::vector<LoggedRequest> above = About(log, "upload", "/above.bin");
    EXPECT_EQ(DryRuns(above), 1u);
    for (const LoggedRequest& r : WithContent(above))
        EXPECT_LE(r.content_bytes, 524288u) << "a simple send of it can only be of a partial file";
    ASSERT_EQ(About(log, "resume_upload", "/above.bin").size(), 1u);
    EXPECT_EQ(About(log, "resume_upload", "/above.bin")[0].content_bytes, 524289u);
    EXPECT_EQ(About(log, "resume_get_token", "").size(), 1u);
    EXPECT_TRUE(s.ServerTree()["/run.sh"].exec);

    // Synced and unchanged: a restart's rescan reads nothing and sends
    // nothing.
    ASSERT_EQ(s.StopDaemon(), 0);
    ASSERT_TRUE(s.StartDaemon());
    const size_t before = s.Requests().size();
    ASSERT_TRUE(s.Settle());
    const std::vector<LoggedRequest> after = Since(s.Requests(), before);
    EXPECT_TRUE(About(after, "upload", "").empty());
    EXPECT_TRUE(About(after, "resume_upload", "").empty());
}

TEST_F(UploadScenario, AnEditInALargeFileGoesAsADeltaOfItsOwnSize)
{
    const std::string base = NoiseFile(Scratch("base"), 64 * kMiB, 4);
    s.WriteFrom(L, "/big.bin", base);
    ASSERT_TRUE(s.Settle());
    // 4 KiB replaced in the middle of the synced file.
    ASSERT_EQ(std::system(("cp '" + base + "' '" + Scratch("edited") + "' && dd if=/dev/urandom of='" +
                           Scratch("edited") + "' bs=4096 seek=8000 count=1 conv=notrunc status=none")
                              .c_str()),
              0);
    const size_t before = s.Requests().size();
    s.WriteFrom(L, "/big.bin", Scratch("edited"));
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());

    const std::string rdiff = "rdiff -H md4 -R rollsum -b 2048 -S 8 ";
    ASSERT_EQ(std::system((rdiff + "signature '" + base + "' '" + Scratch("sig") + "'").c_str()), 0);
    ASSERT_EQ(std::system((rdiff + "delta '" + Scratch("sig") + "' '" + Scratch("edited") + "' '" +
                           Scratch("delta") + "'")
                              .c_str()),
              0);
    const uint64_t reference = FileSize(Scratch("delta"));
    const std::vector<LoggedRequest> sent = About(Since(s.Requests(), before), "resume_upload", "/big.bin");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].line.find("\"is_delta\": 1"), std::string::npos) << sent[0].line;
    EXPECT_GT(sent[0].content_bytes, 0u);
    EXPECT_LE(sent[0].content_bytes, reference * 105 / 100) << "rdiff's delta: " << reference;
}

TEST_F(UploadScenario, ACopyOfASyncedFileIsFoundOnTheServerAndNotSent)
{
    s.WriteFrom(L, "/original.bin", NoiseFile(Scratch("original"), 600000, 5));
    ASSERT_TRUE(s.Settle());
    const size_t before = s.Requests().size();
    s.WriteFrom(L, "/copy.bin", Scratch("original"));
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    const std::vector<LoggedRequest> log = Since(s.Requests(), before);
    EXPECT_EQ(DryRuns(About(log, "upload", "/copy.bin")), 1u);
    const std::vector<LoggedRequest> sent = About(log, "resume_upload", "/copy.bin");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].content_bytes, 0u);
}

TEST_F(UploadScenario, ASendCutInTheMiddleGoesOnWhereItStopped)
{
    s.SetFaults({"command=resume_upload cut_request_after=" + std::to_string(32 * kMiB) + " times=1"});
    // Whole at once: an upload of a file still being written starts again.
    s.MoveIn("/big.bin", NoiseFile(Scratch("big"), 64 * kMiB, 6));
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    const std::vector<LoggedRequest> log = s.Requests();
    // The cut request's path would have come after its data.
    const std::vector<LoggedRequest> sends = About(log, "resume_upload", "");
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_GT(sends[0].content_bytes, 31 * kMiB);
    EXPECT_LE(sends[0].content_bytes, 32 * kMiB);
    EXPECT_EQ(sends[0].content_bytes + sends[1].content_bytes, 64 * kMiB) << "only the rest the second time";
    EXPECT_EQ(About(log, "resume_get_status", "").size(), 1u);
    EXPECT_EQ(About(log, "resume_get_token", "").size(), 1u) << "the same token throughout";
}

// A file saved without a change of content (opened for writing and closed)
// after its time or execute bit changed: a new time alone is recorded
// locally and sent nowhere; a new execute bit goes up with the content
// referred to.
TEST_F(UploadScenario, TimesAndExecuteBitsAloneSendNoContent)
{
    s.Write(L, "/t.txt", "text");
    ASSERT_TRUE(s.Settle());
    const std::string server_mtime = Sql(s, "SELECT fileModTime FROM event_table WHERE path='/t.txt'");
    const auto save_unchanged = [this] { ::close(::open((s.folder() + "/t.txt").c_str(), O_WRONLY)); };
    size_t before = s.Requests().size();

    s.SetMtime(L, "/t.txt", 1600000000);
    save_unchanged();
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(About(Since(s.Requests(), before), "upload", "").empty());
    EXPECT_EQ(Sql(s, "SELECT localFileModTime FROM event_table WHERE path='/t.txt'"), "1600000000");
    EXPECT_EQ(Sql(s, "SELECT fileModTime FROM event_table WHERE path='/t.txt'"), server_mtime);

    before = s.Requests().size();
    s.SetExec(L, "/t.txt");
    save_unchanged();
    ASSERT_TRUE(s.Settle());
    const std::vector<LoggedRequest> sent = About(Since(s.Requests(), before), "upload", "/t.txt");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].content_bytes, 0u);
    EXPECT_NE(sent[0].line.find("\"exec_bit\": 1"), std::string::npos) << sent[0].line;
    EXPECT_NE(sent[0].line.find("\"refer\": 1"), std::string::npos) << sent[0].line;
    EXPECT_TRUE(s.ServerTree()["/t.txt"].exec);

    before = s.Requests().size();
    save_unchanged();
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(About(Since(s.Requests(), before), "upload", "").empty());
    EXPECT_TRUE(s.ExpectEqual());
}

TEST_F(UploadScenario, NamesEndingInABlankOrAFullStopAreRenamedFirst)
{
    s.Write(L, "/a ", "blank");
    s.Write(L, "/b.", "stop");
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    const dvtest::Tree local = s.LocalTree();
    EXPECT_EQ(local.count("/a"), 1u);
    EXPECT_EQ(local.count("/a "), 0u);
    EXPECT_EQ(local.count("/b."), 0u);
    bool renamed = false;
    for (const auto& item : local)
        renamed = renamed || (item.first.rfind("/b._", 0) == 0 &&
                              item.first.find("TailCharacterConflict") != std::string::npos);
    EXPECT_TRUE(renamed);
    const std::vector<LoggedRequest> log = s.Requests();
    EXPECT_TRUE(About(log, "upload", "/a ").empty());
    EXPECT_TRUE(About(log, "upload", "/b.").empty());
}

TEST_F(UploadScenario, LinksAndPipesAreNotUploaded)
{
    s.Write(L, "/target.txt", "target");
    ASSERT_EQ(::symlink("target.txt", (s.folder() + "/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((s.folder() + "/pipe").c_str(), 0600), 0);
    ASSERT_TRUE(s.Settle());
    const dvtest::Tree server = s.ServerTree();
    EXPECT_EQ(server.count("/target.txt"), 1u);
    EXPECT_EQ(server.count("/link"), 0u);
    EXPECT_EQ(server.count("/pipe"), 0u);
    // The comparison reads every local file, which a pipe would hold up.
    ASSERT_EQ(::unlink((s.folder() + "/pipe").c_str()), 0);
    dvtest::CompareOptions others;
    others.exclude = {"/link"};
    EXPECT_TRUE(s.ExpectEqual(others));
}

TEST_F(UploadScenario, AnEditRacingAnotherClientsKeepsTheLocalEditAsAConflictCopy)
{
    s.Write(L, "/e.txt", "base");
    ASSERT_TRUE(s.Settle());
    // The pull that the other client's edit brings is answered late: the
    // local edit reaches the server first, on a base that is no longer
    // current.
    s.SetFaults({"command=pull_event delay_ms=5000 times=1"});
    const size_t before = s.Requests().size();
    s.Write(Side::Server, "/e.txt", "server edit");
    const auto logged = [&](const char* name, const std::string& path) {
        return dvtest::WaitFor([&] { return !About(Since(s.Requests(), before), name, path).empty(); }, 60s,
                               50ms);
    };
    ASSERT_TRUE(logged("pull_event", ""));
    s.Write(L, "/e.txt", "local edit");
    ASSERT_TRUE(logged("upload", "/e.txt"));
    // Then the late pull brings the other edit, and the local one moves
    // aside.
    const auto conflict_copy = [&] {
        for (const auto& item : s.LocalTree())
            if (item.first != "/e.txt" && !item.second.is_dir && s.LocalBytes(item.first) == "local edit")
                return item.first;
        return std::string();
    };
    ASSERT_TRUE(dvtest::WaitFor([&] { return !conflict_copy().empty(); }, 60s, 50ms));
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.ServerBytes("/e.txt"), "server edit");
    EXPECT_EQ(s.ServerBytes(conflict_copy()), "local edit");
    // The daemon's log and its rotated copies.
    EXPECT_NE(Shell("cat '" + s.DaemonLog() + "'*").find("is changed on the server side, wait."),
              std::string::npos);
}

TEST_F(UploadScenario, ServerRefusalsEndTheEventTheirWay)
{
    s.SetFaults({"command=upload error=0x6000 times=1"});
    s.Write(L, "/conflict.txt", "conflict");
    ASSERT_TRUE(s.Settle());
    const dvtest::Tree local = s.LocalTree();
    EXPECT_EQ(local.count("/conflict.txt"), 0u);
    bool aside = false;
    for (const auto& item : local)
        aside = aside ||
                (item.first.rfind("/conflict_", 0) == 0 && item.first.find("_Conflict") != std::string::npos);
    EXPECT_TRUE(aside);
    EXPECT_TRUE(s.ExpectEqual());

    for (const char* code : {"0x9005", "0x3004"}) {
        SCOPED_TRACE(code);
        const std::string path = std::string("/refused-") + code + ".txt";
        s.SetFaults({std::string("command=upload error=") + code});
        s.Write(L, path, "refused");
        ASSERT_TRUE(s.Settle());
        EXPECT_EQ(About(s.Requests(), "upload", path).size(), 1u) << "done, not retried";
        EXPECT_EQ(s.ServerTree().count(path), 0u);
    }
    s.SetFaults({});
    EXPECT_EQ(Sql(s, "SELECT filterType FROM local_filter_table WHERE path='/refused-0x9005.txt'"), "2");
}

TEST_F(UploadScenario, AReadOnlySessionSendsNothing)
{
    PObject reload;
    reload["action"] = "reload_session";
    reload["session_id"] = static_cast<PObject::integer_type>(1);
    reload["read_only"] = static_cast<PObject::integer_type>(1);
    PObject reply;
    ASSERT_EQ(s.client()->Command(reload, reply), CommandResult::kReplied);
    const size_t before = s.Requests().size();
    s.Write(L, "/new.txt", "new");
    s.Mkdir(L, "/dir");
    ASSERT_TRUE(s.Settle());
    const std::vector<LoggedRequest> log = Since(s.Requests(), before);
    EXPECT_TRUE(About(log, "upload", "").empty());
    EXPECT_TRUE(About(log, "resume_upload", "").empty());
    EXPECT_TRUE(s.ServerTree().count("/new.txt") == 0);
}

TEST_F(UploadScenario, AFileRewrittenDuringItsUploadEndsWithItsLastContent)
{
    const std::string first = NoiseFile(Scratch("first"), 32 * kMiB, 7);
    const std::string last = NoiseFile(Scratch("last"), 32 * kMiB, 8);
    for (const int pause_ms : {0, 150, 400}) {
        SCOPED_TRACE(pause_ms);
        const std::string path = "/rewritten-" + std::to_string(pause_ms) + ".bin";
        s.WriteFrom(L, path, first);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        s.WriteFrom(L, path, last);
        ASSERT_TRUE(s.Settle());
        EXPECT_EQ(s.ServerTree()[path].hash, s.LocalTree()[path].hash);
        // Not EXPECT_EQ: its line diff of two 32 MiB texts would take more
        // memory than the machine has.
        EXPECT_TRUE(s.ServerBytes(path) == s.LocalBytes(path)) << "the bytes differ";
    }
    EXPECT_TRUE(s.ExpectEqual());
}

} // namespace
