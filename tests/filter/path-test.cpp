/*
 * Checks rule files from text to verdict with a table: a row's rules are written to a file, read
 * as a black list, a white list or a forced-hash list, and asked one question. Cases builds the
 * rows, Answer picks the list type that suits the question, and the Table test compares both the
 * result of the read and the answer. The question is put even when the read fails, so the rows
 * also pin down how a list behaves after a refused file. Two smaller tests cover null inputs and
 * the arithmetic behind the black-list codes.
 */
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "filter/dv-filter.h"
#include "filter/force-hash-check-list.h"
#include "filter/white-list.h"
#include "tests/filter/rule-text.h"
#include "tests/support/temp-dir.h"

namespace {

// The neutral answer of the three list types, with a different sense in each: not blocked by a
// black list, let through by a white list, not forced by a forced-hash list.
constexpr int PASS = 0;
constexpr int REFUSED = -1; // white list
constexpr int FORCED = 1;   // forced-hash list
constexpr int ACCEPTED = 0; // the rule file was read

// What is asked: a path in file or folder mode, a file size, a full path
// length, an attribute name (black list), a file name (white list,
// forced-hash list).
enum class Ask { File, Dir, Size, FullPath, EA, White, ForceHash };

// One row of the table. Size and FullPath questions use size and ignore input; the other questions
// do the reverse.
struct Case {
    std::string rules; // the rule file
    Ask ask;
    std::string input; // path or name
    uint64_t size;     // size or length
    int read;          // result of reading the rule file
    int code;
};

// The closing slash matters. "/photos" blocks "/photos/a.jpg" but not "/photos2", while "/docs/"
// blocks the path "/docs/" and lets "/docs/a.txt" pass.
const std::string kPhotos = "[Common]\nblack_dir_prefix = \"/photos\", \"/docs/\"\n";
const std::string kHidden = "[Common]\nblack_prefix = \".\"\n";
// The extension is what follows the last point: "archive.tar.gz" has "gz", and "notes.txt." ends
// in a point, so it does not count as "txt". "profile" is listed to show that "/x.profile" has an
// extension and "/.profile" has not.
const std::string kTxt = "[File]\nblack_ext = \"txt\", \"gz\", \"profile\"\n";
// The glob line lands in the [File] section because kTxt ends inside it. Both rules then match
// "report.TXT", and the code returned shows which one is tested first.
const std::string kTxtGlob = kTxt + "black_glob = \"*.txt\"\n";
// A glob has to cover the whole name: "a*b*c" takes "abc" and "axxbyyc" but not "abcd", and
// "data*" does not take "mydata". The doubled backslashes put the escape itself into the rule file
// for the parser to decode, whereas the inputs in the rows hold the raw bytes.
const std::string kGlobs = "[File]\nblack_glob = \"data*\", \"a*b*c\", \"?x\", \"[ab]\", \"\\xc3\\x89*\"\n";
// max_path is checked only by the FullPath question. A path made of a slash and a 255-byte name is
// 256 bytes long, over the 100 set here, and still passes the File question because its name is
// within max_length.
const std::string kLimits = "[Common]\nmax_length = 255\nmax_path = 100\n[File]\nmax_size = 1048576\n";
const std::string kChars = "[File]\nblack_char = \":\"\n[Directory]\nblack_char = \"|\"\n";
const std::string kUtf8Char = "[Common]\nblack_char = \"\\xc3\\xa9\"\n";
// [Common] rules hold for files and folders, [File] rules for the last name of a file path,
// [Directory] rules for folder names. So "/p/node_modules/x.js" is blocked through its folder,
// while a file called "/node_modules" passes. The name of 89 "x" is there for the row with a
// 600-byte folder name, whose second piece has just that length.
const std::string kNames =
    "[Common]\nblack_name = \"Thumbs.db\", \"\\xc3\\x89T\\xc3\\x89\"\nblack_suffix = \"~\"\n"
    "[File]\nblack_prefix = \"~$\"\nblack_suffix = \".part\"\nblack_name = \"desktop.ini\"\n"
    "[Directory]\nblack_name = \"node_modules\", \"" +
    std::string(89, 'x') + "\"\nblack_prefix = \"tmp\"\nblack_suffix = \".app\"\n";
const std::string kEA = "[EA]\nblack_ea_name = \"com.apple.quarantine\"\n";
const std::string kWhite = "[File]\nwhite_ext = \"jpg\", \"png\"\n";
// The known rule stands before the unknown key, so a row can tell whether the file was taken with
// its known rules or refused as a whole: "/a.txt" is blocked in the first case and passes in the
// second.
const std::string kFuture = "[File]\nblack_ext = \"txt\"\nfuture = \"x\"\n";

// Ends with a line feed, so a text that opens with a section header can be appended directly.
std::string Version(int major, int minor)
{
    return "[Version]\nmajor = " + std::to_string(major) + "\nminor = " + std::to_string(minor) + "\n";
}

std::vector<Case> Cases()
{
    // Pairs on either side of a limit: 255 and 256 around max_length in kLimits, 511 and 512
    // around the longest file name the path test accepts.
    const std::string name255(255, 'n'), name256(256, 'n'), name511(511, 'f'), name512(512, 'f');
    // The leading slash counts, so these are 4095 and 4096 bytes long. In folder mode 4095 bytes
    // pass and 4096 give FILTER_ERROR. In file mode the folder part may have only 4094 bytes,
    // which is why one row cuts folder4095 by a byte before adding "/a".
    const std::string folder4095 = "/" + std::string(4094, 'd'), dir4096 = "/" + std::string(4095, 'd');
    // When a row could match several rules, its code also records the order of the tests, so
    // reordering them in the filter can change codes here even if the same paths stay blocked. The
    // 5000-byte folder under "/photos" is one such row: it returns the prefix code, not the error
    // that an overlong path gives without rules.
    return {
        // Path prefixes: the path itself and everything under it, in both modes.
        {kPhotos, Ask::File, "/photos", 0, ACCEPTED, FILTER_COMMON_PATH},
        {kPhotos, Ask::Dir, "/photos", 0, ACCEPTED, FILTER_COMMON_PATH},
        {kPhotos, Ask::File, "/photos/a.jpg", 0, ACCEPTED, FILTER_COMMON_PATH},
        {kPhotos, Ask::Dir, "/Photos/2024", 0, ACCEPTED, FILTER_COMMON_PATH},
        {kPhotos, Ask::File, "/photos2", 0, ACCEPTED, PASS},
        {kPhotos, Ask::Dir, "/photos2/x", 0, ACCEPTED, PASS},
        {kPhotos, Ask::Dir, "/docs/", 0, ACCEPTED, FILTER_COMMON_PATH},
        {kPhotos, Ask::File, "/docs/a.txt", 0, ACCEPTED, PASS},
        {kPhotos, Ask::Dir, "/photos/" + std::string(5000, 'p'), 0, ACCEPTED, FILTER_COMMON_PATH},
        // A leading point: hidden files, and everything under a hidden folder.
        {kHidden, Ask::File, "/.bashrc", 0, ACCEPTED, FILTER_COMMON_PREFIX},
        {kHidden, Ask::File, "/a/.git/config", 0, ACCEPTED, FILTER_COMMON_PREFIX},
        {kHidden, Ask::Dir, "/a/.cache", 0, ACCEPTED, FILTER_COMMON_PREFIX},
        {kHidden, Ask::File, "/a/b.txt", 0, ACCEPTED, PASS},
        {kHidden, Ask::Dir, "/", 0, ACCEPTED, PASS},
        // Extensions: the glob is tested first; ".profile" has none.
        {kTxtGlob, Ask::File, "/A/report.TXT", 0, ACCEPTED, FILTER_FILE_GLOB},
        {kTxt, Ask::File, "/A/report.TXT", 0, ACCEPTED, FILTER_FILE_EXT},
        {kTxt, Ask::File, "/archive.tar.gz", 0, ACCEPTED, FILTER_FILE_EXT},
        {kTxt, Ask::File, "/.profile", 0, ACCEPTED, PASS},
        {kTxt, Ask::File, "/x.profile", 0, ACCEPTED, FILTER_FILE_EXT},
        {kTxt, Ask::File, "/notes.txt.", 0, ACCEPTED, PASS},
        {kTxt, Ask::Dir, "/notes.txt", 0, ACCEPTED, PASS},
        // Globs: "*" covers any run, every other character stands for itself.
        {kGlobs, Ask::File, "/Data", 0, ACCEPTED, FILTER_FILE_GLOB},
        {kGlobs, Ask::File, "/data.bin", 0, ACCEPTED, FILTER_FILE_GLOB},
        {kGlobs, Ask::File, "/datafile", 0, ACCEPTED, FILTER_FILE_GLOB},
        {kGlobs, Ask::File, "/mydata", 0, ACCEPTED, PASS},
        {kGlobs, Ask::File, "/abc", 0, ACCEPTED, FILTER_FILE_GLOB},
        {kGlobs, Ask::File, "/axxbyyc", 0, ACCEPTED, FILTER_FILE_GLOB},
        {kGlobs, Ask::File, "/abcd", 0, ACCEPTED, PASS},
        {kGlobs, Ask::File, "/?x", 0, ACCEPTED, FILTER_FILE_GLOB},
        {kGlobs, Ask::File, "/ax", 0, ACCEPTED, PASS},
        {kGlobs, Ask::File, "/[ab]", 0, ACCEPTED, FILTER_FILE_GLOB},
        {kGlobs, Ask::File, "/a", 0, ACCEPTED, PASS},
        {kGlobs, Ask::Dir, "/data", 0, ACCEPTED, PASS},
        // Case folding is ASCII only: "É" (c3 89) is not "é" (c3 a9).
        {kGlobs, Ask::File, "/\xc3\x89t\xc3\xa9.txt", 0, ACCEPTED, FILTER_FILE_GLOB},
        {kGlobs, Ask::File, "/\xc3\xa9t\xc3\xa9.txt", 0, ACCEPTED, PASS},
        {kNames, Ask::File, "/x/thumbs.DB", 0, ACCEPTED, FILTER_COMMON_NAME},
        {kNames, Ask::File, "/\xc3\x89T\xc3\x89", 0, ACCEPTED, FILTER_COMMON_NAME},
        {kNames, Ask::File, "/\xc3\xa9t\xc3\xa9", 0, ACCEPTED, PASS},
        {kNames, Ask::File, "/\xc3\x89t\xc3\x89", 0, ACCEPTED, FILTER_COMMON_NAME},
        // Names, beginnings and endings, of files and of the folders above them.
        {kNames, Ask::File, "/a/file~", 0, ACCEPTED, FILTER_COMMON_SUFFIX},
        {kNames, Ask::Dir, "/a~/b", 0, ACCEPTED, FILTER_COMMON_SUFFIX},
        {kNames, Ask::File, "/~$report.docx", 0, ACCEPTED, FILTER_FILE_PREFIX},
        {kNames, Ask::File, "/movie.PART", 0, ACCEPTED, FILTER_FILE_SUFFIX},
        {kNames, Ask::File, "/w/Desktop.ini", 0, ACCEPTED, FILTER_FILE_NAME},
        {kNames, Ask::File, "/p/node_modules/x.js", 0, ACCEPTED, FILTER_DIR_NAME},
        {kNames, Ask::Dir, "//p///node_modules", 0, ACCEPTED, FILTER_DIR_NAME},
        {kNames, Ask::Dir, "p/node_modules", 0, ACCEPTED, FILTER_DIR_NAME},
        {kNames, Ask::File, "/node_modules", 0, ACCEPTED, PASS},
        {kNames, Ask::File, "/Tmp2/a", 0, ACCEPTED, FILTER_DIR_PREFIX},
        {kNames, Ask::Dir, "/Mail.APP", 0, ACCEPTED, FILTER_DIR_SUFFIX},
        {kNames, Ask::File, "/desktop.ini.bak", 0, ACCEPTED, PASS},
        // A folder name of 600 bytes is tested as 511 bytes and the other 89.
        {kNames, Ask::Dir, "/" + std::string(600, 'x'), 0, ACCEPTED, FILTER_DIR_NAME},
        // Characters: a file rule for the file's name, a folder rule for the folders.
        {kChars, Ask::File, "/a:b", 0, ACCEPTED, FILTER_FILE_CHAR},
        {kChars, Ask::File, "/a:b/c", 0, ACCEPTED, PASS},
        {kChars, Ask::File, "/a|b/c", 0, ACCEPTED, FILTER_DIR_CHAR},
        {kChars, Ask::File, "/a|b", 0, ACCEPTED, PASS},
        // Each byte of a two-byte character blocks on its own.
        {kUtf8Char, Ask::File, "/\xc3\xbc", 0, ACCEPTED, FILTER_COMMON_CHAR},
        {kUtf8Char, Ask::File, "/\xe2\x82\xac\xa9", 0, ACCEPTED, FILTER_COMMON_CHAR},
        {kUtf8Char, Ask::File, "/plain", 0, ACCEPTED, PASS},
        // Limits: equal to the limit passes.
        {kLimits, Ask::File, "/" + name256, 0, ACCEPTED, FILTER_COMMON_NAME_LEN},
        {kLimits, Ask::File, "/" + name255, 0, ACCEPTED, PASS},
        {kLimits, Ask::Dir, "/" + name256 + "/a", 0, ACCEPTED, FILTER_COMMON_NAME_LEN},
        {kLimits, Ask::Size, "", 1048577, ACCEPTED, FILTER_FILE_FILE_SIZE},
        {kLimits, Ask::Size, "", 1048576, ACCEPTED, PASS},
        {kLimits, Ask::FullPath, "", 101, ACCEPTED, FILTER_COMMON_PATH_LEN},
        {kLimits, Ask::FullPath, "", 100, ACCEPTED, PASS},
        {"", Ask::Size, "", UINT64_MAX, ACCEPTED, PASS},
        {"", Ask::FullPath, "", UINT64_MAX, ACCEPTED, PASS},
        // Paths the tests cannot handle.
        {"", Ask::File, "relative/a.txt", 0, ACCEPTED, FILTER_ERROR},
        {"", Ask::File, "", 0, ACCEPTED, FILTER_ERROR},
        {"", Ask::File, "/" + name512, 0, ACCEPTED, FILTER_ERROR},
        {"", Ask::File, "/" + name511, 0, ACCEPTED, PASS},
        {"", Ask::File, folder4095 + "/a", 0, ACCEPTED, FILTER_ERROR},
        {"", Ask::File, folder4095.substr(0, 4094) + "/a", 0, ACCEPTED, PASS},
        {"", Ask::Dir, dir4096, 0, ACCEPTED, FILTER_ERROR},
        {"", Ask::Dir, folder4095, 0, ACCEPTED, PASS},
        // Extended attributes.
        {kEA, Ask::EA, "com.apple.Quarantine", 0, ACCEPTED, FILTER_EA_NAME},
        {kEA, Ask::EA, "user.comment", 0, ACCEPTED, PASS},
        // White lists: an extension, or "*" for all; an empty list refuses all.
        {kWhite, Ask::White, "notes.txt", 0, ACCEPTED, REFUSED},
        {kWhite, Ask::White, "Makefile", 0, ACCEPTED, REFUSED},
        {kWhite, Ask::White, "A.JPG", 0, ACCEPTED, PASS},
        {kWhite, Ask::White, ".png", 0, ACCEPTED, REFUSED},
        {kWhite, Ask::White, "", 0, ACCEPTED, REFUSED},
        {"[File]\nwhite_ext = \"*\"\n", Ask::White, "Makefile", 0, ACCEPTED, PASS},
        {"[File]\n", Ask::White, "a.jpg", 0, ACCEPTED, REFUSED},
        // Forced-hash lists.
        {"[File]\nforce_hash_ext = \"doc\"\n", Ask::ForceHash, "letter.DOC", 0, ACCEPTED, FORCED},
        {"[File]\nforce_hash_ext = \"doc\"\n", Ask::ForceHash, "letter.txt", 0, ACCEPTED, PASS},
        {"[File]\nforce_hash_ext = \"*\"\n", Ask::ForceHash, "Makefile", 0, ACCEPTED, FORCED},
        {"", Ask::ForceHash, "letter.doc", 0, ACCEPTED, PASS},
        {"", Ask::ForceHash, "", 0, ACCEPTED, -1},
        // The version rule: unknown keys are accepted from version 1.1 on
        // within major version 1; a refused file blocks nothing, and a
        // refused white list lets nothing through.
        {Version(1, 0) + kFuture, Ask::File, "/a.txt", 0, -1, PASS},
        {Version(1, 1) + kFuture, Ask::File, "/a.txt", 0, ACCEPTED, FILTER_FILE_EXT},
        {Version(1, 7) + kFuture, Ask::File, "/a.txt", 0, ACCEPTED, FILTER_FILE_EXT},
        {Version(2, 1) + kFuture, Ask::File, "/a.txt", 0, -1, PASS},
        {kFuture, Ask::File, "/a.txt", 0, -1, PASS},
        {Version(1, 0) + kTxt, Ask::File, "/a.txt", 0, ACCEPTED, FILTER_FILE_EXT},
        {Version(7, 3) + kTxt, Ask::File, "/a.txt", 0, ACCEPTED, FILTER_FILE_EXT},
        {Version(1, 1) + kTxt + "max_size = x\n", Ask::File, "/a.txt", 0, -1, PASS},
        {Version(1, 0) + "[File]\nwhite_ext = \"*\"\nfuture = 1\n", Ask::White, "a.jpg", 0, -1, REFUSED},
        {Version(1, 1) + "[File]\nwhite_ext = \"*\"\nfuture = 1\n", Ask::White, "a.jpg", 0, ACCEPTED, PASS},
        {Version(1, 0) + "[File]\nforce_hash_ext = \"*\"\nx = 1\n", Ask::ForceHash, "a.doc", 0, -1, PASS},
    };
}

// Loads the rules as the kind of list the question is put to and asks it.
int Answer(const Case& c, const std::string& path, int& read)
{
    // White-list and forced-hash questions are settled in the first switch with their own list
    // types. The remaining questions share one black list, so they leave that switch and are told
    // apart in the second.
    const char* input = c.input.c_str();
    switch (c.ask) {
    case Ask::White: {
        WhiteList list;
        white_list_init(&list);
        // A failed read must not leave half of the rules in force. With version 1.0 and an unknown
        // key after white_ext = "*", the read gives -1 and "a.jpg" is refused, although the star
        // had already been seen.
        read = white_list_read(&list, path.c_str());
        // The code is kept in a local because the list has to be destroyed before returning, and
        // the test needs it intact.
        const int code = white_list_test(&list, input);
        white_list_destroy(&list);
        return code;
    }
    case Ask::ForceHash: {
        ForceHashCheckList list;
        force_hash_check_list_init(&list);
        read = force_hash_check_list_read(&list, path.c_str());
        // Three outcomes: 1 when the extension is listed or the list has "*", 0 when it is not,
        // and -1 for a name that cannot be tested, such as an empty one.
        const int code = force_hash_extension_test(&list, input);
        force_hash_check_list_destroy(&list);
        return code;
    }
    default:
        break;
    }
    // Freed by its destructor, so each return in the switch below can leave directly.
    dvtest::ScopedFilter filter;
    read = filter_read(&filter.f, path.c_str());
    switch (c.ask) {
    case Ask::File:
        // The flag selects the mode: false takes the last name as a file, true takes it as a
        // folder, so [Directory] rules then apply to it as well.
        return filter_test_path(&filter.f, false, input);
    case Ask::Dir:
        return filter_test_path(&filter.f, true, input);
    case Ask::Size:
        return filter_test_file_size(&filter.f, c.size);
    case Ask::FullPath:
        return filter_test_full_path_size(&filter.f, c.size);
    // Only Ask::EA gets here, since White and ForceHash returned from the first switch.
    default:
        return filter_test_ea(&filter.f, input);
    }
}

TEST(PathTests, Table)
{
    dvtest::TempDir dir;
    const std::string path = dir / "rules.filter";
    // The rows share one path. Each rewrites the file before reading it, so no row depends on the
    // one before.
    for (const Case& c : Cases()) {
        // The checks below do not stop the loop, so the trace is what tells which row failed. The
        // input is cut to 80 characters because some rows have paths of thousands of bytes.
        SCOPED_TRACE("rules:\n" + c.rules + "input: " + c.input.substr(0, 80) + " size " +
                     std::to_string(c.size));
        dvtest::WriteFile(path, c.rules);
        // Refused files may make the reader print messages. Both streams are captured and the text
        // dropped.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int read = 0;
        const int code = Answer(c, path, read);
        // Both captures have to end before the next row, because googletest allows one capture per
        // stream at a time, and before the checks, so that a failure report reaches the terminal.
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(code, c.code);
    }
}

// A null input is an error even for lists without rules. For the white list that error has the
// same value as a refusal, so a caller that tests for -1 lets nothing through.
TEST(PathTests, NullInputs)
{
    dvtest::ScopedFilter filter;
    EXPECT_EQ(filter_test_path(&filter.f, false, nullptr), FILTER_ERROR);
    EXPECT_EQ(filter_test_path(&filter.f, true, nullptr), FILTER_ERROR);
    WhiteList white;
    white_list_init(&white);
    EXPECT_EQ(white_list_test(&white, nullptr), -1);
    white_list_destroy(&white);
    ForceHashCheckList force;
    force_hash_check_list_init(&force);
    EXPECT_EQ(force_hash_extension_test(&force, nullptr), -1);
    force_hash_check_list_destroy(&force);
}

// A code is -(section * 256 + rule), with sections numbered from 1 and rules running from 1
// (error) to 11 (file size). Inserting a rule or section in the middle shifts the codes after it.
TEST(PathTests, CodesFollowSectionAndRule)
{
    // The three arrays run in parallel: common, file, directory, extended attribute.
    const int sections[] = {1, 2, 3, 4};
    const int first[] = {FILTER_COMMON_ERROR, FILTER_FILE_ERROR, FILTER_DIR_ERROR, FILTER_EA_ERROR};
    const int last[] = {FILTER_COMMON_FILE_SIZE, FILTER_FILE_FILE_SIZE, FILTER_DIR_FILE_SIZE,
                        FILTER_EA_FILE_SIZE};
    for (int i = 0; i < 4; ++i) {
        // For the file section, i = 1, this gives -(2 * 256 + 1) = -513, and the next line -(2 *
        // 256 + 11) = -523.
        EXPECT_EQ(first[i], -(sections[i] * 256 + 1));
        EXPECT_EQ(last[i], -(sections[i] * 256 + 11));
    }
    // Spot checks inside the ranges: -258 is section 1 rule 2, -519 is section 2 rule 7, and -773
    // and -1029 are rule 5 of sections 3 and 4.
    EXPECT_EQ(FILTER_COMMON_CHAR, -258);
    EXPECT_EQ(FILTER_FILE_GLOB, -519);
    EXPECT_EQ(FILTER_DIR_NAME, -773);
    EXPECT_EQ(FILTER_EA_NAME, -1029);
}

} // namespace
