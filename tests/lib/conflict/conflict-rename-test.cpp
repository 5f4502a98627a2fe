/*
 * Runs the conflict renames on real files in a temporary folder and checks both the returned code
 * and which content ends up under which name. The fixture pins the clock and the time zone, so
 * each expected name can be written out in full. Tests that need a competing program or a failing
 * rename swap the rename operation through SetConflictRenameOp. The hooks, TZ and the two globals
 * belong to the whole process, so these tests cannot share it with each other in parallel threads.
 */
#include "lib/conflict/conflict-rename.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/conflict/no-replace-rename.h"
#include "tests/support/temp-dir.h"

namespace {

time_t g_now = 1457343015; // 7 March 2016, 09:30:15 UTC
// Lets IntruderAtFirstName plant its file on the first call only; SetUp zeroes it for each test.
int g_rename_calls = 0;

time_t FixedClock()
{
    return g_now;
}

// Another program creates a file at the name the rename is about to use.
int IntruderAtFirstName(const ustring& from, const ustring& to)
{
    // The file is written after the caller has chosen the name and before the real rename runs,
    // which then finds the name taken. Later calls plant nothing, so a retry under another name
    // can succeed.
    if (g_rename_calls++ == 0)
        dvtest::WriteFile(to.str(), "intruder");
    return RenameNoReplace(from, to);
}

int FailingRename(const ustring&, const ustring&)
{
    // Not -EEXIST, so it does not mean a taken name, which would call for the next counter.
    return -EIO;
}

using dvtest::Exists;

class ConflictRenameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        // TimeTextIsLocalTimeWithEnglishMonths leaves another time and zone behind, so both are
        // set again before every test.
        g_now = 1457343015;
        g_rename_calls = 0;
        SetConflictClock(FixedClock);
    }
    void TearDown() override
    {
        SetConflictClock(nullptr);
        // SetUp does not touch this hook, so without the reset a test's replacement would stay in
        // force for the next test.
        SetConflictRenameOp(nullptr);
    }

    // Renames tmp/name with client PC1 and reason CaseConflict.
    int Rename(const std::string& name) { return ConflictRename(dir / name, "PC1", "CaseConflict"); }

    dvtest::TempDir dir;
};

// Client, local time and reason, each after an underscore. The time reads month-day-HHMMSS-year,
// so 09:30:15 on 7 March 2016 gives Mar-07-093015-2016.
const std::string kTag = "_PC1_Mar-07-093015-2016_CaseConflict";

TEST_F(ConflictRenameTest, NamesKeepTheExtensionLast)
{
    struct Case {
        const char* name;
        std::string renamed;
    } const cases[] = {
        {"report.txt", "report" + kTag + ".txt"},
        {"archive.tar.gz", "archive.tar" + kTag + ".gz"},
        {"s.d/README", "s.d/README" + kTag}, // the only dot is in a folder name
        {"name.", "name." + kTag},           // a dot at the end is no extension
        {".profile", kTag + ".profile"},
        {"d/noext", "d/noext" + kTag},
    };
    ::mkdir((dir / "s.d").c_str(), 0700);
    ::mkdir((dir / "d").c_str(), 0700);
    for (const Case& c : cases) {
        // Each file holds its own name, so reading the renamed file shows which source arrived
        // there.
        dvtest::WriteFile(dir / c.name, c.name);
        EXPECT_EQ(Rename(c.name), 0) << c.name;
        EXPECT_FALSE(Exists(dir / c.name)) << c.name;
        EXPECT_EQ(dvtest::ReadFile(dir / c.renamed), c.name) << c.name;
    }
}

TEST_F(ConflictRenameTest, TimeTextIsLocalTimeWithEnglishMonths)
{
    // 1735689599 is the last second of 2024 in UTC; under EST5, five hours behind, the same
    // instant is 18:59:59. The 2001 case shows that day, hour, minute and second are padded to two
    // digits.
    struct Case {
        time_t now;
        const char* tz;
        const char* text;
    } const cases[] = {
        {1457343015, "UTC0", "Mar-07-093015-2016"},
        {1735689599, "UTC0", "Dec-31-235959-2024"},
        {978404645, "UTC0", "Jan-02-030405-2001"},
        {1735689599, "EST5", "Dec-31-185959-2024"}, // local time, not UTC
    };
    for (const Case& c : cases) {
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        g_now = c.now;
        // The previous round moved f.txt away, so each round creates it again.
        dvtest::WriteFile(dir / "f.txt", "x");
        ASSERT_EQ(ConflictRename(dir / "f.txt", "PC1", "R"), 0) << c.text;
        EXPECT_TRUE(Exists(dir / ("f_PC1_" + std::string(c.text) + "_R.txt"))) << c.text;
    }
}

TEST_F(ConflictRenameTest, TakenNamesGetTheNextCounter)
{
    dvtest::WriteFile(dir / "report.txt", "mine");
    dvtest::WriteFile(dir / ("report" + kTag + ".txt"), "older conflict");
    dvtest::WriteFile(dir / ("report" + kTag + "_1.txt"), "oldest conflict");
    ASSERT_EQ(Rename("report.txt"), 0);
    // The plain conflict name and _1 are taken, so _2 is the first free one. The counter goes
    // after the reason and before the extension.
    EXPECT_EQ(dvtest::ReadFile(dir / ("report" + kTag + "_2.txt")), "mine");
    EXPECT_EQ(dvtest::ReadFile(dir / ("report" + kTag + ".txt")), "older conflict");
    EXPECT_EQ(dvtest::ReadFile(dir / ("report" + kTag + "_1.txt")), "oldest conflict");
}

TEST_F(ConflictRenameTest, AnEntryFromElsewhereTakesTheConflictNameOfItsPath)
{
    ::mkdir((dir / "work").c_str(), 0700);
    dvtest::WriteFile(dir / "work/tmp", "moved in");
    dvtest::WriteFile(dir / ("report" + kTag + ".txt"), "taken");
    ustring placed;
    // The first path says what is moved; the second only supplies the folder and name from which
    // the conflict name is built.
    ASSERT_EQ(ConflictRenameAs(dir / "work/tmp", dir / "report.txt", "PC1", "CaseConflict", placed), 0);
    // The caller learns the path really used, counter included, since it cannot be foreseen from
    // the arguments.
    EXPECT_EQ(placed.str(), dir / ("report" + kTag + "_1.txt"));
    EXPECT_EQ(dvtest::ReadFile(placed.str()), "moved in");
    EXPECT_EQ(dvtest::ReadFile(dir / ("report" + kTag + ".txt")), "taken");
    EXPECT_FALSE(Exists(dir / "work/tmp"));
    // The plain name was free, yet the entry must not land there.
    EXPECT_FALSE(Exists(dir / "report.txt"));
}

TEST_F(ConflictRenameTest, ADanglingLinkAtTheNameIsNotReplaced)
{
    dvtest::WriteFile(dir / "report.txt", "mine");
    // The target does not exist, so a check that follows links would take this name for free and
    // the move would replace the link.
    ASSERT_EQ(::symlink("nowhere", (dir / ("report" + kTag + ".txt")).c_str()), 0);
    ASSERT_EQ(Rename("report.txt"), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / ("report" + kTag + "_1.txt")), "mine");
    char target[16] = {};
    // readlink returns the length of the target, 7 for "nowhere", which shows that the link is
    // still there and unchanged.
    EXPECT_EQ(::readlink((dir / ("report" + kTag + ".txt")).c_str(), target, sizeof(target) - 1), 7);
}

TEST_F(ConflictRenameTest, AFileAppearingAtTheFreeNameIsNotOverwritten)
{
    SetConflictRenameOp(IntruderAtFirstName);
    dvtest::WriteFile(dir / "report.txt", "mine");
    ASSERT_EQ(Rename("report.txt"), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / ("report" + kTag + ".txt")), "intruder");
    EXPECT_EQ(dvtest::ReadFile(dir / ("report" + kTag + "_1.txt")), "mine");
    EXPECT_FALSE(Exists(dir / "report.txt"));
}

TEST_F(ConflictRenameTest, EveryNameTakenLeavesTheFileInPlace)
{
    dvtest::WriteFile(dir / "report.txt", "mine");
    dvtest::WriteFile(dir / ("report" + kTag + ".txt"), "taken");
    // With the plain conflict name this makes 101 taken names. The search ends at _100, so _101 is
    // not used although it is free.
    for (int i = 1; i <= 100; ++i)
        dvtest::WriteFile(dir / ("report" + kTag + "_" + std::to_string(i) + ".txt"), "taken");
    EXPECT_EQ(Rename("report.txt"), -1);
    EXPECT_EQ(dvtest::ReadFile(dir / "report.txt"), "mine");
    EXPECT_EQ(dvtest::ReadFile(dir / ("report" + kTag + "_100.txt")), "taken");
    EXPECT_FALSE(Exists(dir / ("report" + kTag + "_101.txt")));
}

TEST_F(ConflictRenameTest, FailuresGiveTheFileOperationCodes)
{
    EXPECT_EQ(ConflictRename("", "PC1", "CaseConflict"), -1);
    EXPECT_EQ(Rename("missing.txt"), -2);

    dvtest::WriteFile(dir / "report.txt", "mine");
    // A 300-character client makes the file name longer than the 255 bytes that common Linux file
    // systems allow. This has its own code, and the file stays where it was.
    EXPECT_EQ(ConflictRename(dir / "report.txt", std::string(300, 'n'), "CaseConflict"), -100);
    EXPECT_EQ(dvtest::ReadFile(dir / "report.txt"), "mine");

    SetConflictRenameOp(FailingRename);
    EXPECT_EQ(Rename("report.txt"), -3);
    EXPECT_EQ(dvtest::ReadFile(dir / "report.txt"), "mine");
}

TEST_F(ConflictRenameTest, TrailingBlanksAreDroppedWhenThatNameIsFree)
{
    dvtest::WriteFile(dir / "a.txt  ", "mine");
    ASSERT_EQ(WhiteSpaceConflictRename(dir / "a.txt  ", "a.txt  ", "PC1"), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "a.txt"), "mine");
    EXPECT_FALSE(Exists(dir / "a.txt  "));
}

TEST_F(ConflictRenameTest, TrailingBlanksOnATakenNameGiveAConflictName)
{
    // The name is built from the trimmed one, so it ends in ".txt" without the blanks.
    const std::string conflict = "a_PC1_Mar-07-093015-2016_WhiteSpaceConflict.txt";
    dvtest::WriteFile(dir / "a.txt", "theirs");
    dvtest::WriteFile(dir / "a.txt  ", "mine");
    ASSERT_EQ(WhiteSpaceConflictRename(dir / "a.txt  ", "a.txt  ", "PC1"), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "a.txt"), "theirs");
    EXPECT_EQ(dvtest::ReadFile(dir / conflict), "mine");

    // The trimmed name appears only just before the move to it.
    SetConflictRenameOp(IntruderAtFirstName);
    // The moves above ran without the hook, so the call counter is still 0 and the first move, to
    // b.txt, meets the intruder. The file must then fall back to a conflict name.
    dvtest::WriteFile(dir / "b.txt ", "mine too");
    ASSERT_EQ(WhiteSpaceConflictRename(dir / "b.txt ", "b.txt ", "PC1"), 0);
    EXPECT_EQ(dvtest::ReadFile(dir / "b.txt"), "intruder");
    EXPECT_EQ(dvtest::ReadFile(dir / "b_PC1_Mar-07-093015-2016_WhiteSpaceConflict.txt"), "mine too");
}

TEST_F(ConflictRenameTest, ANameOfBlanksOnlyGetsAConflictNameInItsFolder)
{
    dvtest::WriteFile(dir / "   ", "mine");
    ASSERT_EQ(WhiteSpaceConflictRename(dir / "   ", "   ", "PC1"), 0);
    // Trimming leaves no name at all to move to, so the conflict name is the tag alone, without
    // stem or extension.
    EXPECT_EQ(dvtest::ReadFile(dir / "_PC1_Mar-07-093015-2016_WhiteSpaceConflict"), "mine");
}

} // namespace
