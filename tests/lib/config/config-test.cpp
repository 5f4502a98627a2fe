/*
 * Tests how Config, a map from text keys to text values, is read from lines of the form key=value,
 * queried and written back. The read tests put a small file in a temporary folder and compare the
 * whole map through PairsOf, so a surplus pair is caught as well as a wrong one. The write tests
 * check the bytes, the mode, the names left in the folder and the order of the syncs, and read the
 * file into a second Config. The failure tests put a folder in the way, make a sync fail or limit
 * the file size, and check that what was there before stays.
 */
#include "lib/config/config.h"

#include <cerrno>
#include <csignal>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fsync-probe.h"
#include "tests/support/temp-dir.h"

namespace {

using dvtest::FolderNames;

using Pairs = std::map<std::string, std::string>;

// Walks the map with its iterator instead of looking keys up, because a look-up can add the key
// and so change what is being checked.
Pairs PairsOf(const Config& config)
{
    Pairs pairs;
    for (const auto& pair : config)
        pairs[pair.first.str()] = pair.second.str();
    return pairs;
}

// One file text with the return value and the complete map expected after reading it. The name
// becomes part of the test's name, so it must be unique and consist of letters, digits or
// underscores.
struct ReadCase {
    const char* name;
    std::string text;
    int result;
    Pairs pairs;
};

class ConfigRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ConfigRead, ParsesFileAsTheLineGrammarSays)
{
    const ReadCase& c = GetParam();
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "f.conf", c.text);
    Config config;
    EXPECT_EQ(config.read((dir / "f.conf").c_str()), c.result);
    EXPECT_EQ(PairsOf(config), c.pairs);
}

// Some cases differ by one character. "key" with a newline is an error, but as the last word of
// the file it is ignored. "key#note" is skipped, while "key # note" fails. A number sign begins a
// comment after a blank or a closing quote, yet inside a bare value it belongs to the value, as in
// a=x#y. A quoted value may hold the other kind of quote but not its own. One bad line gives -1
// and an empty map, even if good lines stand before it.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigRead,
    ::testing::Values(
        ReadCase{"SpacedPair", "a = 1\n", 0, {{"a", "1"}}}, ReadCase{"TightPair", "a=1\n", 0, {{"a", "1"}}},
        ReadCase{"SingleQuoted", "a = '1'\n", 0, {{"a", "1"}}},
        ReadCase{"QuotedBlankKept", "name = 'two words'\n", 0, {{"name", "two words"}}},
        ReadCase{"BareValueWithBlankEmptiesAll", "ok=1\nname = two words\n", -1, {}},
        ReadCase{"EmptyValueAsTwoQuotes", "a = \"\"\n", 0, {{"a", ""}}},
        ReadCase{"NothingAfterEquals", "a =\n", -1, {}},
        ReadCase{"CommentsAndBlankLinesIgnored",
                 "# note\n   # indented\n\n \t \nkey#note\nb=2\n",
                 0,
                 {{"b", "2"}}},
        ReadCase{"CommentAfterBareValue", "key = value # note\n", 0, {{"key", "value"}}},
        ReadCase{"CommentAfterQuotedValue", "key = 'v w'# note\n", 0, {{"key", "v w"}}},
        ReadCase{"KeyAndNewlineOnly", "key\n", -1, {}},
        ReadCase{"KeyAloneAtEndOfFile", "b=2\nkey", 0, {{"b", "2"}}},
        ReadCase{"KeyThenBlankThenComment", "key # note\n", -1, {}},
        ReadCase{"EmptyKey", "=5\n", 0, {{"", "5"}}},
        ReadCase{"QuotedPathWithBlank", "path = \"/home/u/My Files\"\n", 0, {{"path", "/home/u/My Files"}}},
        ReadCase{"OwnQuoteInsideEndsValue", "a = 'it's'\n", -1, {}},
        ReadCase{"OtherQuoteInside", "a = \"it's\"\n", 0, {{"a", "it's"}}},
        ReadCase{"UnterminatedQuote", "a = 'x\n", -1, {}},
        ReadCase{"ControlByteInQuotes", "a = 'x\ty'\n", -1, {}},
        ReadCase{"DeleteByteAfterBareValue", "a=x\x7fy\n", -1, {}},
        ReadCase{"NumberSignInsideBareValue", "a=x#y\n", 0, {{"a", "x#y"}}},
        ReadCase{"Utf8Value", "name=Gr\u00fc\u00dfe\n", 0, {{"name", "Gr\u00fc\u00dfe"}}},
        ReadCase{"KeyCharacters", "my-key.v_2=1\n", 0, {{"my-key.v_2", "1"}}},
        ReadCase{"ForeignByteInKey", "ke$y=1\n", -1, {}},
        ReadCase{"LaterLineReplaces", "a=1\na=2\n", 0, {{"a", "2"}}},
        ReadCase{"CarriageReturnIsBlank", "a=1\r\nb = 'x'\r\n", 0, {{"a", "1"}, {"b", "x"}}},
        ReadCase{"InvalidLineInTheMiddle", "a=1\nb c\nd=4\n", -1, {}}, ReadCase{"EmptyFile", "", 0, {}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(Config, ReadKeepsEarlierPairsUnlessTheFileSetsThem)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "f.conf", "b=new\nc=3\n");
    Config config;
    config["a"] = "1";
    config["b"] = "old";
    // Reading merges into the map: b is overwritten, c is added, and a, which the file does not
    // mention, stays.
    EXPECT_EQ(config.read((dir / "f.conf").c_str()), 0);
    EXPECT_EQ(PairsOf(config), (Pairs{{"a", "1"}, {"b", "new"}, {"c", "3"}}));
}

TEST(Config, InvalidLineAlsoDropsPairsFromBefore)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "f.conf", "b=2\nbroken\n");
    Config config;
    config["a"] = "1";
    // Neither b, which was read before the bad line, nor a, which was set before the call, is
    // left. A caller cannot fall back on earlier values after this failure.
    EXPECT_EQ(config.read((dir / "f.conf").c_str()), -1);
    EXPECT_EQ(PairsOf(config), Pairs{});
}

TEST(Config, UnreadableSourcesFailAndLeaveTheMap)
{
    dvtest::TempDir dir;
    Config config;
    config["a"] = "1";
    // An empty path, a missing file and a folder all return -1 like a bad line does, but here the
    // map survives. The return value alone does not tell the two outcomes apart.
    EXPECT_EQ(config.read(""), -1);
    EXPECT_EQ(config.read((dir / "missing.conf").c_str()), -1);
    EXPECT_EQ(config.read(dir.path().c_str()), -1);
    EXPECT_EQ(PairsOf(config), (Pairs{{"a", "1"}}));
}

TEST(Config, LongLineIsReadInChunksOf8191Bytes)
{
    // 10000 bytes: "a=" and 8189 x fill the first chunk, the rest is a line
    // of its own.
    const std::string first = "a=" + std::string(8189, 'x');
    // The first part has 2 + 8189 = 8191 bytes, the rest 2 + 1806 and the newline, 1809, together
    // 10000. The cut falls exactly before "b=", which makes the rest a valid pair; a cut one byte
    // later would give a longer value for a and an empty key.
    const std::string rest = "b=" + std::string(1806, '1');
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "f.conf", first + rest + "\n");
    ASSERT_EQ(first.size() + rest.size() + 1, 10000u);
    Config config;
    EXPECT_EQ(config.read((dir / "f.conf").c_str()), 0);
    EXPECT_EQ(PairsOf(config), (Pairs{{"a", std::string(8189, 'x')}, {"b", std::string(1806, '1')}}));
}

TEST(Config, ConstructorReadsTheFile)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "f.conf", "ui_port = 1024\n");
    Config config((dir / "f.conf").c_str());
    EXPECT_EQ(config.get_int("ui_port"), 1024);
}

TEST(Config, IteratesInByteOrderOfKeys)
{
    Config config;
    // In UTF-8 this letter begins with the byte 0xC3. It sorts behind "B" (0x42) and "a" (0x61)
    // only if bytes are compared as unsigned values.
    config["\u00e4"] = "3";
    config["a"] = "2";
    config["B"] = "1";
    std::vector<std::string> keys;
    for (const auto& pair : config)
        keys.push_back(pair.first.str());
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "\u00e4"}));
}

TEST(Config, CopyOwnsItsOwnMap)
{
    Config a;
    a["k"] = "1";
    Config b(a);
    // If the copy shared its map with the source, both would now read "2".
    b["k"] = "2";
    EXPECT_EQ(a["k"], "1");
    EXPECT_EQ(b["k"], "2");
}

TEST(Config, GetIntReadsLeadingNumber)
{
    // Leading blanks and a sign are accepted, and reading stops at the first character that does
    // not belong to the number, so "4 2" gives 4. Text without a leading number gives 0, which
    // cannot be told from a stored 0.
    const std::vector<std::pair<std::string, int>> cases = {
        {"12abc", 12}, {"abc", 0}, {"", 0}, {"-7", -7}, {"+5", 5}, {"  42", 42}, {"4 2", 4}};
    for (const auto& c : cases) {
        Config config;
        config["k"] = c.first;
        EXPECT_EQ(config.get_int("k"), c.second) << "value '" << c.first << "'";
    }
}

TEST(Config, GetIntOfAbsentKeyAddsIt)
{
    Config config;
    // Asking for an absent key is not free of side effects: the key stays in the map with an empty
    // value, and a later write would put it in the file.
    EXPECT_EQ(config.get_int("missing"), 0);
    EXPECT_EQ(PairsOf(config), (Pairs{{"missing", ""}}));
}

TEST(Config, GetBool)
{
    // Upper case makes no difference for TRUE, and a number counts as true unless it is zero, so
    // -1 is true. An empty value is false.
    const std::vector<std::pair<std::string, bool>> cases = {{"true", true}, {"TRUE", true}, {"yes", true},
                                                             {"1", true},    {"-1", true},   {"false", false},
                                                             {"no", false},  {"0", false},   {"", false}};
    for (const auto& c : cases) {
        Config config;
        config["k"] = c.first;
        EXPECT_EQ(config.get_bool("k"), c.second) << "value '" << c.first << "'";
    }
}

TEST(Config, UnsetRemovesTheKey)
{
    Config config;
    config["a"] = "1";
    // The result is the number of keys removed, so a second call for the same key gives 0 and is
    // no error.
    EXPECT_EQ(config.unset("a"), 1);
    EXPECT_EQ(config.unset("a"), 0);
    EXPECT_EQ(PairsOf(config), Pairs{});
}

TEST(ConfigWrite, ReadsBackEveryWritableValue)
{
    // The values are chosen to strain the quoting: blanks, either kind of quote, a quote or number
    // sign at the start, nothing at all. The longest line, long="..." with 8180 characters, has
    // 8187 bytes and a newline, which still fits into one chunk of 8191 when it is read back.
    const Pairs pairs = {{"plain", "1024"},     {"blank", "two words"},
                         {"empty", ""},         {"double", "say \"hi\""},
                         {"single", "it's"},    {"leading-quote", "'x"},
                         {"number-sign", "#x"}, {"utf8", "Gr\u00fc\u00dfe"},
                         {"", "empty key"},     {"long", std::string(8180, 'v')}};
    Config config;
    for (const auto& pair : pairs)
        config[pair.first] = pair.second;
    dvtest::TempDir dir;
    ASSERT_EQ(config.write((dir / "client.conf").c_str()), 0);

    Config back;
    EXPECT_EQ(back.read((dir / "client.conf").c_str()), 0);
    EXPECT_EQ(PairsOf(back), pairs);
}

// Every value goes between quotes of a kind it does not hold; the lines
// come in byte order of their keys.
TEST(ConfigWrite, QuotesEveryValueAndWritesInKeyOrder)
{
    struct Case {
        Pairs pairs;
        std::string text;
    };
    // A value that holds both kinds of quote has no kind left to enclose it and is written bare,
    // as x'y"z. It can be read back because it holds no blank and does not begin with a quote.
    const std::vector<Case> cases = {
        {{{"pid", "812"}}, "pid=\"812\"\n"},
        {{{"a", ""}}, "a=\"\"\n"},
        {{{"a", "say \"hi\""}}, "a='say \"hi\"'\n"},
        {{{"a", "it's"}}, "a=\"it's\"\n"},
        {{{"a", "x'y\"z"}}, "a=x'y\"z\n"},
        {{{"b", "2"}, {"a", "1"}, {"c", "3"}}, "a=\"1\"\nb=\"2\"\nc=\"3\"\n"},
        {{}, ""},
    };
    dvtest::TempDir dir;
    const std::string path = dir / "ui.pid";
    for (const Case& c : cases) {
        Config config;
        for (const auto& pair : c.pairs)
            config[pair.first] = pair.second;
        ASSERT_EQ(config.write(path.c_str()), 0);
        EXPECT_EQ(dvtest::ReadFile(path), c.text);
        Config back;
        EXPECT_EQ(back.read(path.c_str()), 0);
        EXPECT_EQ(PairsOf(back), c.pairs);
    }
}

TEST(ConfigWrite, ReplacesTheFileWithAPrivateOneAndLeavesNoTemporary)
{
    dvtest::TempDir dir;
    const std::string path = dir / "client.conf";
    // The old file gets a wider mode on purpose: 0600 afterwards shows that the mode is not taken
    // over from the file being replaced.
    dvtest::WriteFile(path, "old=1\n");
    ::chmod(path.c_str(), 0644);
    Config config;
    config["ui_port"] = "1024";
    ASSERT_EQ(config.write(path.c_str()), 0);
    EXPECT_EQ(dvtest::ReadFile(path), "ui_port=\"1024\"\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"client.conf"});
}

TEST(ConfigWrite, UnwritablePairLeavesTheFileAsItWas)
{
    // None of these pairs has a form that read would give back. A line break and a control byte
    // are not allowed in a value. With both kinds of quote inside, the bare form is left, which
    // fails for a blank or a leading quote. A key may not hold a blank. The last value makes a
    // line of 2 + 2 + 8189 = 8193 bytes, more than one chunk of 8191.
    const std::vector<Pairs> cases = {{{"a", "x\ny"}}, {{"a", "x\x7f"}},   {{"a", "both ' and \""}},
                                      {{"a", "\"x'"}}, {{"bad key", "1"}}, {{"a", std::string(8189, 'v')}}};
    dvtest::TempDir dir;
    const std::string path = dir / "client.conf";
    for (const Pairs& c : cases) {
        dvtest::WriteFile(path, "old=1\n");
        Config config;
        // A good pair beside the bad one shows that writing is all or nothing: it must not reach
        // the file either.
        config["fine"] = "1";
        for (const auto& pair : c)
            config[pair.first] = pair.second;
        EXPECT_EQ(config.write(path.c_str()), -1) << c.begin()->first;
        EXPECT_EQ(dvtest::ReadFile(path), "old=1\n");
        EXPECT_EQ(FolderNames(dir.path()).size(), 1u);
    }
}

TEST(ConfigWrite, FileSystemFailuresAreReportedAndCleanedUp)
{
    dvtest::TempDir dir;
    Config config;
    config["a"] = "1";
    EXPECT_EQ(config.write(""), -1);
    // Missing parent folders are not created by write; the caller has to make them.
    EXPECT_EQ(config.write((dir / "missing/client.conf").c_str()), -1);

    // The rename cannot replace a folder: the temporary file must go.
    ASSERT_EQ(::mkdir((dir / "client.conf").c_str(), 0700), 0);
    EXPECT_EQ(config.write((dir / "client.conf").c_str()), -1);
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"client.conf"});
}

// After a crash the rename must still be there: the folder is synced after
// it, the new content before it. A failed sync keeps the old file.
TEST(ConfigWrite, SyncsTheContentAndThenTheFolder)
{
    dvtest::TempDir dir;
    const std::string path = dir / "client.conf";
    dvtest::WriteFile(path, "old=1\n");
    Config config;
    config["ui_port"] = "1024";
    {
        // The inner block ends this probe before the failing one is set up below.
        dvtest::FsyncProbe probe;
        ASSERT_EQ(config.write(path.c_str()), 0);
        const std::vector<std::string> synced = probe.Synced();
        ASSERT_EQ(synced.size(), 2u);
        // Only the folder part is compared, because the file synced first is the temporary one and
        // its name is not fixed here.
        EXPECT_EQ(synced[0].substr(0, dir.path().size() + 1), dir.path() + "/");
        EXPECT_EQ(synced[1], dir.path());
    }
    EXPECT_EQ(dvtest::ReadFile(path), "ui_port=\"1024\"\n");

    dvtest::FsyncProbe failing;
    failing.FailIn(dir.path(), EIO);
    config["ui_port"] = "2048";
    // After this failure the map holds 2048 while the file still says 1024, so the caller must not
    // take the new value as saved.
    EXPECT_EQ(config.write(path.c_str()), -1);
    EXPECT_EQ(dvtest::ReadFile(path), "ui_port=\"1024\"\n");
    EXPECT_EQ(FolderNames(dir.path()), std::vector<std::string>{"client.conf"});
}

// Runs in a child: writes beyond 16 bytes fail with EFBIG, as on a full disk.
bool WriteFailsOnFullDisk(const dvtest::TempDir& dir, const std::string& path)
{
    // By default this signal ends the process when a write passes the size limit. With the signal
    // ignored, the write returns an error that the code can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the whole process, and an ordinary process cannot raise the hard limit
    // again, which is why this must run in a child.
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Config config;
    // The line to write has 105 bytes, a="..." with 100 characters and a newline, so it breaks the
    // limit of 16, while the old file with its 6 bytes was written before.
    config["a"] = std::string(100, 'v');
    return config.write(path.c_str()) == -1 && dvtest::ReadFile(path) == "old=1\n" &&
           FolderNames(dir.path()).size() == 1;
}

TEST(ConfigWriteDeathTest, FullDiskKeepsTheOldFile)
{
    dvtest::TempDir dir;
    const std::string path = dir / "client.conf";
    dvtest::WriteFile(path, "old=1\n");
    // EXPECT_EXIT runs the call in a child process, which keeps the limit and the ignored signal
    // away from the other tests. The verdict travels as the exit code, 0 for success. Leaving
    // through _exit skips destructors, so the child does not clean up the folder that the parent
    // still uses.
    EXPECT_EXIT(::_exit(WriteFailsOnFullDisk(dir, path) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

} // namespace
