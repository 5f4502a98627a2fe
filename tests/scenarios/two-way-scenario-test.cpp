// Two-way sync end to end: rows of a few mutations on either side, made
// while the daemon runs or while it is stopped (a restart with work pending
// on both sides), then settled and compared. Every row ends with equal
// trees and the event rows agreeing; a row names the files it expects, the
// paths that must be gone, and the contents that must survive somewhere
// (at their path or in a conflict copy).

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/crypto/digest.h"
#include "tests/support/sync-scenario.h"
#include "tests/support/wait-for.h"

namespace {

using dvtest::Op;
using dvtest::Side;
using dvtest::Step;
using dvtest::SyncScenario;
using namespace std::chrono_literals;

constexpr Side L = Side::Local;
constexpr Side S = Side::Server;

struct Row {
    const char* name;
    // Written on the server and synced before the row's steps.
    std::vector<Step> base;
    std::vector<Step> steps;
    // The steps are made while the daemon is stopped.
    bool stopped = false;
    // Path and bytes every side holds at the end.
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> gone;
    // Contents some file holds at the end.
    std::vector<std::string> kept;
};

void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

std::string Deep(int levels)
{
    std::string path;
    for (int i = 0; i < levels; ++i)
        path += "/level " + std::to_string(i);
    return path;
}

const std::vector<Row>& Rows()
{
    static const std::vector<Row> rows = {
        {"BothSidesEditOneFile",
         {{Op::kWrite, S, "/a.txt", "base"}},
         {{Op::kWrite, L, "/a.txt", "local edit"}, {Op::kWrite, S, "/a.txt", "server edit"}},
         true,
         {},
         {},
         {"local edit", "server edit"}},
        {"EditLocallyDeleteOnTheServer",
         {{Op::kWrite, S, "/a.txt", "base"}},
         {{Op::kWrite, L, "/a.txt", "local edit"}, {Op::kRemove, S, "/a.txt"}},
         true,
         {},
         {},
         {"local edit"}},
        {"EditOnTheServerDeleteLocally",
         {{Op::kWrite, S, "/a.txt", "base"}},
         {{Op::kWrite, S, "/a.txt", "server edit"}, {Op::kRemove, L, "/a.txt"}},
         true,
         {},
         {},
         {"server edit"}},
        {"BothSidesDelete",
         {{Op::kWrite, S, "/a.txt", "a"}, {Op::kWrite, S, "/b.txt", "b"}},
         {{Op::kRemove, L, "/a.txt"}, {Op::kRemove, S, "/a.txt"}},
         true,
         {{"/b.txt", "b"}},
         {"/a.txt"},
         {}},
        {"RenameLocallyEditOnTheServer",
         {{Op::kWrite, S, "/d/a.txt", "base"}},
         {{Op::kRename, L, "/d/a.txt", "/d/b.txt"}, {Op::kWrite, S, "/d/a.txt", "server edit"}},
         true,
         {},
         {},
         {"server edit"}},
        {"FolderRenamedWhileFilesInsideAreEdited",
         {{Op::kWrite, S, "/dir/x.txt", "x"}, {Op::kWrite, S, "/dir/sub/y.txt", "y"}},
         {{Op::kRename, L, "/dir", "/moved"},
          {Op::kWrite, L, "/moved/x.txt", "x edited"},
          {Op::kAppend, L, "/moved/sub/y.txt", " appended"}},
         false,
         {},
         {"/dir"},
         {"x edited", "y appended"}},
        {"AFileBecomesAFolderOnTheServer",
         {{Op::kWrite, S, "/x", "a file"}},
         {{Op::kRemove, S, "/x"}, {Op::kWrite, S, "/x/inner.txt", "inner"}},
         false,
         {{"/x/inner.txt", "inner"}},
         {},
         {}},
        {"AFolderBecomesAFileLocally",
         {{Op::kWrite, S, "/y/inner.txt", "inner"}},
         {{Op::kRemove, L, "/y"}, {Op::kWrite, L, "/y", "now a file"}},
         false,
         {{"/y", "now a file"}},
         {"/y/inner.txt"},
         {}},
        {"CaseOnlyRename",
         {{Op::kWrite, S, "/Readme.txt", "read me"}},
         {{Op::kRename, L, "/Readme.txt", "/README.txt"}},
         false,
         {{"/README.txt", "read me"}},
         {"/Readme.txt"},
         {}},
        {"OneNameInNfcAndNfd",
         {},
         {{Op::kWrite, S, "/caf\xc3\xa9.txt", "composed"},
          {Op::kWrite, L, "/cafe\xcc\x81.txt", "decomposed"}},
         false,
         {},
         {},
         {"composed", "decomposed"}},
        {"NamesWithSpacesQuotesAndMarks",
         {},
         {{Op::kWrite, L, "/with space.txt", "1"},
          {Op::kWrite, L, "/quote's \"double\".txt", "2"},
          {Op::kWrite, L, "/100%.txt", "3"},
          {Op::kWrite, L, "/under_score.txt", "4"},
          {Op::kWrite, L, "/star*.txt", "5"},
          // The server takes no trailing blank or dot: the daemon renames
          // such a local file before it goes up.
          {Op::kWrite, L, "/trailing blank ", "6"},
          {Op::kWrite, L, "/trailing dot.", "7"},
          {Op::kWrite, S, "/server %41 name.txt", "8"},
          {Op::kWrite, S, "/server_*'\".txt", "9"},
          {Op::kWrite, S, "/server blank ", "10"}},
         false,
         {{"/with space.txt", "1"},
          {"/quote's \"double\".txt", "2"},
          {"/100%.txt", "3"},
          {"/under_score.txt", "4"},
          {"/star*.txt", "5"},
          {"/trailing blank", "6"},
          {"/server %41 name.txt", "8"},
          {"/server_*'\".txt", "9"},
          {"/server blank ", "10"}},
         {"/trailing blank ", "/trailing dot."},
         {"7"}},
        {"DeepTrees",
         {},
         {{Op::kWrite, L, Deep(30) + "/local leaf.txt", "local"},
          {Op::kWrite, S, Deep(25) + "/server.txt", "server"}},
         false,
         {{Deep(30) + "/local leaf.txt", "local"}, {Deep(25) + "/server.txt", "server"}},
         {},
         {}},
        {"ARestartWithPendingWorkOnBothSides",
         {{Op::kWrite, S, "/a.txt", "a"}, {Op::kWrite, S, "/b.txt", "b"}, {Op::kWrite, S, "/c/d.txt", "d"}},
         {{Op::kWrite, L, "/local new.txt", "made locally"},
          {Op::kAppend, L, "/a.txt", "+local"},
          {Op::kRemove, L, "/c"},
          {Op::kWrite, S, "/server new.txt", "made on the server"},
          {Op::kAppend, S, "/b.txt", "+server"},
          {Op::kExec, S, "/b.txt"}},
         true,
         {{"/local new.txt", "made locally"},
          {"/a.txt", "a+local"},
          {"/server new.txt", "made on the server"},
          {"/b.txt", "b+server"},
          // A removal made while the daemon was stopped is not trusted:
          // the first rescan brings the server's copy back.
          {"/c/d.txt", "d"}},
         {},
         {}},
    };
    return rows;
}

class TwoWayScenario : public ::testing::TestWithParam<Row> {};

TEST_P(TwoWayScenario, SettlesEqual)
{
    const Row& row = GetParam();
    SyncScenario s;
    s.Apply(row.base);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    if (row.stopped) {
        ASSERT_EQ(s.StopDaemon(), 0);
    }
    s.Apply(row.steps);
    if (row.stopped) {
        ASSERT_TRUE(s.StartDaemon());
    }
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());

    const dvtest::Tree local = s.LocalTree();
    for (const auto& [path, bytes] : row.files) {
        EXPECT_TRUE(local.count(path)) << path;
        EXPECT_EQ(s.LocalBytes(path), bytes) << path;
    }
    for (const std::string& path : row.gone)
        EXPECT_FALSE(local.count(path)) << path;
    for (const std::string& bytes : row.kept) {
        const std::string hash = Digest::HexOf(Digest::MD4, bytes.data(), bytes.size());
        bool found = false;
        for (const auto& item : local)
            found = found || (!item.second.is_dir && item.second.hash == hash);
        EXPECT_TRUE(found) << "no file holds \"" << bytes << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, TwoWayScenario, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

// The cases that are not a few mutations each.

TEST(TwoWayScenarioCase, SelectiveSyncExcludesASubFolderThenTakesItBack)
{
    SyncScenario s;
    s.Write(S, "/keep/a.txt", "a");
    s.Write(S, "/skip/b.txt", "b");
    s.Write(S, "/skip/deep/c.txt", "c");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    ASSERT_TRUE(
        s.SetBlackList("[Version]\nmajor = 1\nminor = 1\n\n[Common]\nblack_dir_prefix = \"/skip\"\n"));
    s.Write(S, "/skip/while excluded.txt", "not for this folder");
    s.Write(S, "/keep/while excluded.txt", "for this folder");
    ASSERT_TRUE(s.Settle());
    dvtest::CompareOptions outside;
    outside.exclude = {"/skip"};
    EXPECT_TRUE(s.ExpectEqual(outside));
    EXPECT_FALSE(s.LocalTree().count("/skip/while excluded.txt"));
    // The server keeps what the folder no longer syncs.
    EXPECT_EQ(s.ServerBytes("/skip/deep/c.txt"), "c");

    ASSERT_TRUE(s.SetBlackList(""));
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.LocalBytes("/skip/while excluded.txt"), "not for this folder");
}

// Open fault: bytes appended while the upload runs never reach the server
// (no second upload is queued); kept disabled until that is mended.
TEST(TwoWayScenarioCase, AFileEditedAgainWhileItUploads)
{
    SyncScenario s;
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    // Slow replies keep the first upload in flight while the file changes.
    s.SetFaults({"command=upload delay_ms=1500 times=1"});
    s.Write(L, "/growing.bin", std::string(8 << 20, 'a'));
    dvtest::WaitFor(
        [&] {
            for (const dvtest::LoggedRequest& r : s.Requests())
                if (r.name == "upload")
                    return true;
            return false;
        },
        30s, 100ms);
    s.Append(L, "/growing.bin", "and a tail written during the upload");
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.ServerBytes("/growing.bin"),
              std::string(8 << 20, 'a') + "and a tail written during the upload");
}

TEST(TwoWayScenarioCase, TenThousandSmallFiles)
{
    dvtest::ScenarioOptions options;
    options.settle_limit_ms = 900000;
    SyncScenario s(options);
    for (int i = 0; i < 5000; ++i)
        s.Write(S, "/server " + std::to_string(i % 50) + "/f" + std::to_string(i), std::to_string(i));
    ASSERT_TRUE(s.Start());
    for (int i = 0; i < 5000; ++i)
        s.Write(L, "/local " + std::to_string(i % 50) + "/f" + std::to_string(i), std::to_string(i));
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.LocalTree().size(), 10100u);
}

TEST(TwoWayScenarioCase, AOneGibSparseFileBothWays)
{
    dvtest::ScenarioOptions options;
    options.settle_limit_ms = 600000;
    SyncScenario s(options);
    ASSERT_TRUE(s.Start());
    s.Truncate(L, "/local sparse.img", 1ull << 30);
    s.Truncate(S, "/server sparse.img", 1ull << 30);
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.LocalTree()["/server sparse.img"].size, 1ull << 30);
}

} // namespace
