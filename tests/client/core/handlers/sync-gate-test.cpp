/*
 * Runs SyncGate on real filter lists to pin down which rule refuses a path or size, in what order
 * the rules are tried and what is reported. The fixture gives the system, the session and the
 * server profile different limits, so the code and the log line together tell which of them
 * decided. Gate sends one event through the worker's form of Passes, the detector test uses the
 * form that takes a FilterContext, and the last test covers the size looked up for an event. The
 * system list is one shared instance, so it has to be cleared between tests.
 */
#include "client/core/handlers/sync-gate.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "client/core/dispatcher/event-handler.h"
#include "filter/dv-filter.h"
#include "include/shared-pointer.h"
#include "lib/filterlist/black-list2.h"
#include "lib/filterlist/profile-set.h"
#include "lib/filterlist/profile.h"
#include "tests/client/core/handlers/download-fixture.h"
#include "tests/support/log-capture.h"

namespace {

using dvtest::SessionEvent;
using dvtest::UseEvent;
using dvtest::WriteFile;
using Mode = SyncGate::Mode;

// Added to the filter's code when a system rule or the file system limit blocks, so a caller can
// tell those from a session or server rule. The log shows the code without it: a system size block
// is logged as -523, just like a session one, but returned as -523 - 65536 = -66059.
constexpr int kSystemForm = -0x10000;

// One line per rule, so that a test can tell which the gate wrote.
const SyncGate::Lines kLines{
    {"Worker(%d): system path '%s' %d", true},
    {"session path '%s' %d"},
    {"system size '%s' %d"},
    {"session size '%s' %d"},
    {"server size '%s' %d"},
    {"file system '%s'"},
};

// A session whose lists each block a kind of path and whose size limits
// rise from the system's (100 bytes) over the server's (300) to the
// session's own (600), so that each limit is the first to block some size.
class SyncGateTest : public dvtest::DownloadFixture {
protected:
    // The base set-up runs first because the lists loaded below belong to its entry and the filter
    // files go into its folder. The session list mixes a common prefix rule with file-only rules,
    // while the server profile has nothing but a size, so no server rule can block a path here.
    void SetUp() override
    {
        DownloadFixture::SetUp();
        WriteFile(dir / "system.filter", "[File]\nblack_ext = \"sys\"\nmax_size = 100\n");
        ASSERT_EQ(BlackList2::getInstance().Load((dir / "system.filter").c_str()), 0);
        WriteFile(dir / "black.filter", "[Common]\nblack_prefix = \"pre\"\n[File]\nblack_ext = \"tmp\"\n"
                                        "max_size = 600\n");
        ASSERT_EQ(entry.black_list->Load((dir / "black.filter").c_str()), 0);
        WriteFile(dir / "profile.filter", "[File]\nmax_size = 300\n");
        auto profile = make_shared_pointer<Profile>();
        ASSERT_EQ(profile->LoadFromFile((dir / "profile.filter").c_str()), 0);
        entry.server_black_lists->Add(profile);
    }
    // The system list is a process-wide singleton; left loaded, its 100 byte limit and sys rule
    // would also apply to tests that run later in this process.
    void TearDown() override { BlackList2::getInstance().Clear(); }

    // The handler's test of path in mode; the code, 0 when it passes.
    int Gate(Mode mode, const std::string& path, bool is_dir, std::optional<uint64_t> size)
    {
        UseEvent(context, entry, SessionEvent(entry, Event::EV_MODIFY, is_dir ? Event::F_DIR : 0u, path));
        // Starts at a value that is neither a pass nor a filter code, so a gate that returns true
        // without writing 0 fails the check below, and one that blocks without setting a code
        // returns 1, which no case expects.
        int code = 1;
        const bool passes = SyncGate::Passes(handler, context, mode, size, kLines, code);
        EXPECT_EQ(passes, code == 0) << path;
        return code;
    }
};

// Limits are inclusive: 100 bytes pass the system's 100, while 200 do not. In kSynced the system's
// size limit is skipped, so 200 passes, 400 is stopped by the server's 300 and 800 already by the
// session's 600. The folder /big.tmp passes although its name ends in tmp, because that extension
// rule is for files only.
TEST_F(SyncGateTest, EachModeTakesItsRulesInTheOrderSystemSessionServer)
{
    const std::optional<uint64_t> none;
    struct Case {
        Mode mode;
        const char* path;
        bool is_dir;
        std::optional<uint64_t> size;
        int expected;
    } cases[] = {
        // The path rules come before any size, in every mode.
        {Mode::kPath, "/a.sys", false, none, FILTER_FILE_EXT + kSystemForm},
        {Mode::kUpload, "/a.sys", false, 5000, FILTER_FILE_EXT + kSystemForm},
        {Mode::kDownload, "/a.tmp", false, 5000, FILTER_FILE_EXT},
        {Mode::kSynced, "/pre.txt", false, 5000, FILTER_COMMON_PREFIX},
        {Mode::kPath, "/a.txt", false, 5000, 0},
        // The system's limit, then the session's, then the server's.
        {Mode::kUpload, "/a.txt", false, 200, FILTER_FILE_FILE_SIZE + kSystemForm},
        {Mode::kDownload, "/a.txt", false, 200, FILTER_FILE_FILE_SIZE + kSystemForm},
        {Mode::kUpload, "/a.txt", false, 100, 0},
        {Mode::kDownload, "/a.txt", false, 100, 0},
        // A file already synced meets the session's and server's limits only.
        {Mode::kSynced, "/a.txt", false, 200, 0},
        {Mode::kSynced, "/a.txt", false, 400, FILTER_FILE_FILE_SIZE},
        {Mode::kSynced, "/a.txt", false, 800, FILTER_FILE_FILE_SIZE},
        {Mode::kSynced, "/a.txt", false, none, 0},
        // A folder has no size to test.
        {Mode::kUpload, "/big", true, none, 0},
        {Mode::kDownload, "/big.tmp", true, none, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Gate(c.mode, c.path, c.is_dir, c.size), c.expected)
            << c.path << " in mode " << static_cast<int>(c.mode) << " size " << c.size.value_or(0);
}

TEST_F(SyncGateTest, TheBlockingRuleWritesItsOwnLine)
{
    dvtest::LogCapture log("worker_debug=4\n");
    Gate(Mode::kUpload, "/a.sys", false, std::nullopt);
    Gate(Mode::kUpload, "/pre.txt", false, std::nullopt);
    Gate(Mode::kUpload, "/a.txt", false, 200);
    Gate(Mode::kSynced, "/b.txt", false, 800);
    // 400 is under the session's 600 and over the server's 300, so this is the one call that can
    // write the server's line.
    Gate(Mode::kSynced, "/c.txt", false, 400);
    entry.isMSDOS = true;
    // With any of the three size limits still in place, the 4 GiB file below would be stopped by
    // that limit and the file system line never written.
    BlackList2::getInstance().Clear();
    entry.black_list = make_shared_pointer<BlackList2>();
    entry.server_black_lists = make_shared_pointer<ProfileSet>();
    Gate(Mode::kDownload, "/disk.img", false, 0xFFFFFFFFULL);
    const std::string worker = "Worker(" + std::to_string(handler.GetWorkerId()) + "): ";
    for (const std::string& line :
         {worker + "system path '/a.sys' -518", std::string("session path '/pre.txt' -259"),
          std::string("system size '/a.txt' -523"), std::string("session size '/b.txt' -523"),
          std::string("server size '/c.txt' -523"), std::string("file system '/disk.img'")})
        EXPECT_TRUE(log.Has(line)) << line << "\n" << log.Text();
}

// With the lists emptied, the file system limit is the only rule left. The smallest size refused
// is 0xFFFFFFFF (4294967295) bytes; one byte less passes. The refusal carries the system form of
// the size code, and the same size passes for an upload or when the session is not isMSDOS.
TEST_F(SyncGateTest, OnlyADownloadMeetsTheLargestFileOfAFatFileSystem)
{
    BlackList2::getInstance().Clear();
    entry.black_list = make_shared_pointer<BlackList2>();
    entry.server_black_lists = make_shared_pointer<ProfileSet>();
    entry.isMSDOS = true;
    EXPECT_EQ(Gate(Mode::kDownload, "/disk.img", false, 0xFFFFFFFFULL), FILTER_FILE_FILE_SIZE + kSystemForm);
    EXPECT_EQ(Gate(Mode::kDownload, "/disk.img", false, 0xFFFFFFFEULL), 0);
    EXPECT_EQ(Gate(Mode::kUpload, "/disk.img", false, 0xFFFFFFFFULL), 0);
    entry.isMSDOS = false;
    EXPECT_EQ(Gate(Mode::kDownload, "/disk.img", false, 0xFFFFFFFFULL), 0);
}

TEST_F(SyncGateTest, TheDetectorDropsOnlyWhatTheSystemOrAPrefixOrPathRuleBlocks)
{
    struct Case {
        const char* path;
        bool passes;
    } cases[] = {
        {"/a.sys", false},
        {"/pre.txt", false},
        {"/a.tmp", true}, // the workers' filters take it
        {"/a.txt", true},
    };
    for (const Case& c : cases) {
        FilterContext filter(false, c.path, root + c.path);
        filter.SetWhiteList(entry.white_list.get());
        filter.SetBlackList(entry.black_list.get());
        filter.SetProfileSet(entry.server_black_lists.get());
        EXPECT_EQ(SyncGate::Passes(filter, Mode::kDetect, "detector"), c.passes) << c.path;
        // The same filter gives another answer in kPath, which does apply the session's extension
        // rule: /a.tmp passes the detector and is refused here. The other three paths fare alike
        // in both modes. Comparing with a std::string compares the text, not the pointers.
        EXPECT_EQ(SyncGate::Passes(filter, Mode::kPath, "rescan"),
                  c.passes && c.path != std::string("/a.tmp"))
            << c.path;
    }
}

TEST_F(SyncGateTest, TheRecordedSizeIsThatOfASyncedFile)
{
    WriteFile(Full("/f"), "12345");
    Store(Record("/f"));
    UseEvent(context, entry, SessionEvent(entry, Event::EV_REMOVE, 0u, "/f"));
    EXPECT_EQ(SyncGate::RecordedSize(context), std::optional<uint64_t>(5));
    UseEvent(context, entry, SessionEvent(entry, Event::EV_REMOVE, 0u, "/unknown"));
    EXPECT_EQ(SyncGate::RecordedSize(context), std::nullopt);
    // The record of /f is still there, so it is the folder flag alone that leaves the event
    // without a size.
    UseEvent(context, entry, SessionEvent(entry, Event::EV_REMOVE, Event::F_DIR, "/f"));
    EXPECT_EQ(SyncGate::RecordedSize(context), std::nullopt);
}

} // namespace
