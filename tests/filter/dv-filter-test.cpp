/*
 * Tests the life of a Filter: filling its string sets and limits, printing or writing it as text,
 * reading that text back, copying and destroying it. FillSample builds one reference filter that
 * is compared with a stored golden file in both directions. The other tests write to a temporary
 * folder and check that awkward bytes, long items and alias keys survive, and that a failed write
 * or read leaves neither a damaged file nor half a rule set behind.
 */
#include "filter/dv-filter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/filter/rule-text.h"
#include "tests/support/temp-dir.h"

using dvtest::FolderNames;
using dvtest::Items;
using dvtest::PrintFilter;
using dvtest::ScopedFilter;

namespace {

// Holds the printed form of what FillSample builds; a change to either one needs the same change
// in the other.
const std::string kGolden = std::string(DV_FILTER_GOLDEN_DIR) + "/blacklist.filter";

// ASSERT_EQ returns from this helper only, so after a failed insert the calling test still runs
// on, already marked as failed.
void Add(value_type_string_set& set, std::initializer_list<const char*> items)
{
    for (const char* item : items)
        ASSERT_EQ(vt_string_set_insert(&set, item), 0);
}

// A black list with a rule of every kind, values that need escapes, a set of
// exactly five items and one of six.
void FillSample(Filter& f)
{
    f.version = {1, 1};
    ASSERT_EQ(vt_string_assign(&f.common.black_char, "\\/:*?\"<>|"), 0);
    Add(f.common.black_prefix, {".", "~$"});
    Add(f.common.black_suffix, {"~"});
    Add(f.common.black_dir_prefix, {"/photos", "/Caf\xc3\xa9 \"old\""});
    Add(f.common.black_name, {"Thumbs.db", "tab\there"});
    f.common.max_length = 255;
    f.common.max_path = 4096;
    ASSERT_EQ(vt_string_assign(&f.file.black_char, ":"), 0);
    // Six items, one more than the five of directory.black_name: the pair covers both sides of the
    // writer's line break.
    Add(f.file.black_ext, {"tmp", "bak", "swp", "part", "crdownload", "lock"});
    Add(f.file.black_name, {"core"});
    Add(f.file.black_prefix, {"~lock."});
    Add(f.file.black_suffix, {".partial"});
    Add(f.file.black_glob, {"*.o", "build-*-$@`"});
    f.file.max_size = 1048576;
    ASSERT_EQ(vt_string_assign(&f.directory.black_char, ""), 0);
    Add(f.directory.black_name, {"node_modules", ".git", ".svn", "__pycache__", "tmp"});
    Add(f.directory.black_suffix, {".app"});
    Add(f.ea.black_ea_name, {"com.apple.quarantine"});
}

// The order is arbitrary but equal for both filters being compared. A set added to Filter has to
// be listed here too, or the tests that use this would overlook it. Character lists and limits are
// not included and are checked separately.
std::vector<std::vector<std::string>> AllSets(const Filter& f)
{
    return {
        Items(f.common.black_name),       Items(f.common.black_prefix),    Items(f.common.black_suffix),
        Items(f.common.black_dir_prefix), Items(f.file.black_prefix),      Items(f.file.black_suffix),
        Items(f.file.black_glob),         Items(f.file.black_ext),         Items(f.file.black_name),
        Items(f.directory.black_name),    Items(f.directory.black_prefix), Items(f.directory.black_suffix),
        Items(f.ea.black_ea_name)};
}

TEST(FilterPrint, MatchesTheGoldenFile)
{
    ScopedFilter filter;
    FillSample(filter.f);
    EXPECT_EQ(PrintFilter(filter.f), dvtest::ReadFile(kGolden));
}

TEST(FilterRead, GoldenFileReadsBackToTheSameRules)
{
    ScopedFilter sample, read;
    FillSample(sample.f);
    ASSERT_EQ(filter_read(&read.f, kGolden.c_str()), 0);
    EXPECT_EQ(AllSets(read.f), AllSets(sample.f));
    EXPECT_EQ(read.f.version.major, 1);
    EXPECT_EQ(read.f.version.minor, 1);
    EXPECT_STREQ(read.f.common.black_char.str.get(), sample.f.common.black_char.str.get());
    EXPECT_STREQ(read.f.file.black_char.str.get(), ":");
    EXPECT_EQ(read.f.directory.black_char.str, nullptr);
    EXPECT_EQ(read.f.common.max_length, 255u);
    EXPECT_EQ(read.f.common.max_path, 4096u);
    EXPECT_EQ(read.f.file.max_size, 1048576u);
}

TEST(FilterWrite, EveryByteRoundTrips)
{
    std::string all;
    // Starts at 1 because a zero byte would end the C string handed to the filter.
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    ScopedFilter filter, read;
    ASSERT_EQ(vt_string_assign(&filter.f.common.black_char, all.c_str()), 0);
    // Quotes and backslashes have a meaning in the rule syntax, while the dollar sign, at sign and
    // backticks would matter to a shell; each must come back as the same byte.
    Add(filter.f.file.black_name,
        {"q\"uote", "back\\slash", "$HOME@host`cmd`", "t\tab", "\xe6\x97\xa5\xe6\x9c\xac"});
    dvtest::TempDir dir;
    const std::string path = dir / "blacklist.filter";
    ASSERT_EQ(filter_write(&filter.f, path.c_str()), 0);
    ASSERT_EQ(filter_read(&read.f, path.c_str()), 0);
    EXPECT_EQ(read.f.common.black_char.str.get(), all);
    EXPECT_EQ(Items(read.f.file.black_name), Items(filter.f.file.black_name));
}

TEST(FilterWrite, LongItemsRoundTrip)
{
    // Escaped UTF-8 takes four bytes per byte: five such paths on one line
    // would be longer than the reader takes in one read.
    std::string deep = "/";
    // Three bytes a round make 601 with the slash and 602 with the tail. Escaped, that is about
    // 2,400 characters an item, so five of them come to some 12,000.
    for (int i = 0; i < 200; ++i)
        deep += "\xe6\x97\xa5";
    ScopedFilter filter, read;
    // The seven paths differ in their last byte alone, so an item cut short anywhere would show up
    // in the comparison.
    for (char tail : std::string("abcdefg"))
        Add(filter.f.common.black_dir_prefix, {(deep + tail).c_str()});
    dvtest::TempDir dir;
    const std::string path = dir / "blacklist.filter";
    ASSERT_EQ(filter_write(&filter.f, path.c_str()), 0);
    ASSERT_EQ(filter_read(&read.f, path.c_str()), 0);
    EXPECT_EQ(Items(read.f.common.black_dir_prefix), Items(filter.f.common.black_dir_prefix));
}

TEST(FilterWrite, AliasIsWrittenUnderItsMainKey)
{
    dvtest::TempDir dir;
    const std::string in = dir / "in.filter";
    // Reading puts an alias into the same field as its main key, so the filter keeps no trace of
    // the spelling and the writer has just the main name to print.
    dvtest::WriteFile(in, "[Common]\nblack_path_prefix_selective_sync = \"/a\"\n"
                          "[File]\nblack_name_selective_sync = \"n\"\nmax_size_selective_sync = 7\n");
    ScopedFilter filter;
    ASSERT_EQ(filter_read(&filter.f, in.c_str()), 0);
    const std::string text = PrintFilter(filter.f);
    EXPECT_NE(text.find("black_dir_prefix = \"/a\"\n"), std::string::npos);
    EXPECT_NE(text.find("black_name = \"n\"\n"), std::string::npos);
    EXPECT_NE(text.find("max_size = 7\n"), std::string::npos);
    EXPECT_EQ(text.find("selective_sync"), std::string::npos);
}

TEST(FilterWrite, PrivateFileAndMissingFolderFails)
{
    ScopedFilter filter;
    dvtest::TempDir dir;
    const std::string path = dir / "blacklist.filter";
    ASSERT_EQ(filter_write(&filter.f, path.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A missing folder is reported as a failure and not created.
    EXPECT_EQ(filter_write(&filter.f, (dir / "missing/blacklist.filter").c_str()), -1);
}

TEST(FilterWrite, FailureHalfWayLeavesTheOldFile)
{
    dvtest::TempDir dir;
    const std::string path = dir / "blacklist.filter";
    const std::string old = "[File]\nblack_ext = \"old\"\n";
    dvtest::WriteFile(path, old);
    ScopedFilter filter;
    FillSample(filter.f);

    // The child may write only 64 bytes to any file: the new text fails half-way.
    const pid_t child = fork();
    // The limit applies to a whole process and, with the hard limit lowered too, could not be
    // raised again; a child keeps it away from the remaining tests.
    ASSERT_NE(child, -1);
    if (child == 0) {
        // By default this signal kills a process that exceeds the limit. Ignored, it makes the
        // write fail with an error that filter_write can report.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit skips destructors and buffered output. A normal exit path could remove the
        // temporary folder under the parent or print its pending text twice. Status 0 means that
        // filter_write returned -1, as wanted.
        _exit(filter_write(&filter.f, path.c_str()) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "filter_write reported success";
    EXPECT_EQ(dvtest::ReadFile(path), old);
    // The old file must be the sole entry: a partly written temporary file left behind would
    // appear here as a second name.
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"blacklist.filter"});
}

TEST(FilterLifecycle, InitCopyDestroy)
{
    ScopedFilter filter;
    // A fresh set already has room, for 4 or 2 items depending on the set; a destroyed one drops
    // to a capacity of 0, as checked at the end.
    EXPECT_EQ(filter.f.common.black_name.capacity, 4u);
    EXPECT_EQ(filter.f.file.black_glob.capacity, 4u);
    EXPECT_EQ(filter.f.directory.black_suffix.capacity, 2u);
    EXPECT_EQ(filter.f.ea.black_ea_name.capacity, 2u);

    FillSample(filter.f);
    ScopedFilter copy;
    ASSERT_EQ(filter_copy(&copy.f, &filter.f), 0);
    const std::string printed = PrintFilter(filter.f);
    // The original goes before the copy is printed, so a copy that shared its strings would be
    // caught reading freed memory or printing other text.
    filter_destroy(&filter.f);
    EXPECT_EQ(PrintFilter(copy.f), printed);

    EXPECT_EQ(filter.f.version.major, 0);
    EXPECT_EQ(filter.f.file.max_size, 0u);
    EXPECT_EQ(filter.f.common.black_char.str, nullptr);
    for (const auto& items : AllSets(filter.f))
        EXPECT_TRUE(items.empty());
    EXPECT_EQ(filter.f.common.black_prefix.capacity, 0u);
}

TEST(FilterRead, RefusedFileLeavesNothingBlocked)
{
    dvtest::TempDir dir;
    const std::string path = dir / "bad.filter";
    // The second line is valid and the fourth is not, so the parser has already stored the "."
    // prefix when it fails.
    dvtest::WriteFile(path, "[Common]\nblack_prefix = \".\"\n[File]\nmax_size = oops\n");
    ScopedFilter filter;
    testing::internal::CaptureStderr();
    EXPECT_EQ(filter_read(&filter.f, path.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "parser: VALUE_NUMERIC_MISSING_INTEGER_PART at line 4\n");
    // With the "." prefix still in place this path would be blocked. The parser keeps what it read
    // before an error, so it is filter_read that has to empty the filter.
    EXPECT_EQ(filter_test_path(&filter.f, false, "/.hidden"), 0);
    EXPECT_EQ(filter.f.common.black_prefix.capacity, 0u);
}

} // namespace
