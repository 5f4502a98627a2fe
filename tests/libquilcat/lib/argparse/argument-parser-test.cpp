/*
 * Runs word lists through ArgumentParser and compares the return code, the stored values and the
 * exact error text, then checks the printed help and the definition setters. The table rows share
 * one parser and pass through a single loop, while the smaller tests build parsers of their own.
 * Messages and help are compared as whole strings, down to tabs, trailing spaces and final
 * newlines, so a change of wording or layout in the library has to be matched here.
 */
#include "libquilcat/lib/argparse/argument-parser.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libquilcat/lib/argparse/choice-argument-def.h"

using namespace DriftvaleApplication;

namespace {

using Words = std::vector<std::string>;
using Values = std::map<std::string, Words>;

// The same string becomes both the long form and the lookup name, so a value typed after "--n" is
// found under "n". A count of -1 accepts any number of values, and a short_name of 0 leaves the
// definition with its long form only.
ArgumentDef Option(const std::string& name, int count, bool required = false, char short_name = 0)
{
    ArgumentDef def;
    def.setLongName(name);
    def.setName(name);
    def.setArgumentCount(count);
    def.setRequired(required);
    if (short_name)
        def.setShortName(short_name);
    return def;
}

// One definition of each kind the cases need: "a" any count (short "a"),
// "n" and "m" one value, "f" a flag, "p" two values, "c" a choice of x or y.
void AddCaseDefinitions(ArgumentParser& parser)
{
    // A failed ASSERT returns from this helper alone, which is also why it has to be void. The
    // calling test would carry on with the definitions added so far.
    ASSERT_EQ(parser.addArgumentDef(Option("a", -1, false, 'a')), 0);
    ASSERT_EQ(parser.addArgumentDef(Option("n", 1)), 0);
    ASSERT_EQ(parser.addArgumentDef(Option("m", 1)), 0);
    ASSERT_EQ(parser.addArgumentDef(Option("f", 0)), 0);
    ASSERT_EQ(parser.addArgumentDef(Option("p", 2)), 0);
    // No count is set for the choice: it starts at 1, as DefinitionsAndTheirSetters checks.
    ChoiceArgumentDef choice;
    choice.setLongName("c");
    choice.setName("c");
    choice.addChoice("x");
    choice.addChoice("y");
    ASSERT_EQ(parser.addArgumentDef(choice), 0);
}

// A non-null error decides how a row is judged. Then only the return code and the message are
// compared, so options and positional stay empty in those rows.
struct ParseCase {
    Words words;
    Values options;    // expected on success
    Words positional;  // expected on success
    const char* error; // null for success
};

// A value after the equals sign completes the option, so "--a=/l x" leaves x positional, while
// "--a=" with nothing behind it goes on to collect v and w. Repeats add up under one name: "-a v
// --a w" gives two values, but a second "--n" exceeds its count of 1. In "--n 1 x --m", x has
// already started the positional words, so the known option "--m" is refused after it.
const ParseCase kCases[] = {
    {{}, {}, {}, nullptr},
    {{"--a=/l", "x"}, {{"a", {"/l"}}}, {"x"}, nullptr},
    {{"--a=", "v", "w"}, {{"a", {"v", "w"}}}, {}, nullptr},
    {{"--a", "v", "w"}, {{"a", {"v", "w"}}}, {}, nullptr},
    {{"-a", "v", "--a", "w"}, {{"a", {"v", "w"}}}, {}, nullptr},
    {{"--f"}, {{"f", {}}}, {}, nullptr},
    {{"--n", "1", "x"}, {{"n", {"1"}}}, {"x"}, nullptr},
    {{"--c=z"}, {{"c", {"z"}}}, {}, nullptr},
    {{"--c", "y"}, {{"c", {"y"}}}, {}, nullptr},
    {{"--help", "--n", "2"}, {{"help", {}}, {"n", {"2"}}}, {}, nullptr},
    {{"-", "--", "---x"}, {}, {"-", "--", "---x"}, nullptr},
    {{"-1"}, {}, {}, "Global: Invalid argument '-1'"},
    {{"-abc"}, {}, {}, "Global: Invalid argument '-abc'"},
    {{"--zz=1"}, {}, {}, "Global: Invalid argument '--zz=1'"},
    {{"--n", "1", "--n", "2"}, {}, {}, "Argument 'n': Expect 1 argument(s)\n"},
    {{"--f", "--f"}, {}, {}, "Argument 'f': Expect 0 argument(s)\n"},
    {{"--n", "1", "x", "--m"}, {}, {}, "Global: '--m' is not a valid positional argument"},
    {{"--c", "z"}, {}, {}, "Argument 'c': 'z' is not a valid argument\n"},
    {{"--p", "1"}, {}, {}, "Argument 'p': Expect 2 arguments, but threre are 1"},
    {{"--n"}, {}, {}, "Argument 'n': Expect 1 arguments, but threre are 0"},
};

TEST(ArgumentParserTest, WordListsGiveTheirResultOrTheirErrorText)
{
    ArgumentParser parser;
    AddCaseDefinitions(parser);
    for (const ParseCase& c : kCases) {
        // Brackets keep word boundaries visible in failure output: the second row shows as
        // [--a=/l][x].
        std::string shown;
        for (const std::string& w : c.words)
            shown += "[" + w + "]";
        // The result starts out dirty on purpose. The first row expects no positional words, so it
        // passes only if parse clears what the Argument held before.
        Argument result;
        result.addPositional("left over");
        const int rc = parser.parse(c.words, result);
        if (c.error) {
            EXPECT_EQ(rc, -1) << shown;
            EXPECT_EQ(parser.getLastErrorMessage(), c.error) << shown;
            continue;
        }
        ASSERT_EQ(rc, 0) << shown << ": " << parser.getLastErrorMessage();
        // The successful rows all precede the failing ones, so clearing an old message is really
        // tested in RequiredOptionsAndPositionalCount.
        EXPECT_EQ(parser.getLastErrorMessage(), "") << shown;
        EXPECT_EQ(result.getPositional(), c.positional) << shown;
        // Every defined name is checked, plus the built-in help, so an option set by mistake is
        // noticed too. A flag without values and an unset option both give an empty list; only
        // isSet tells them apart. A new definition in AddCaseDefinitions needs its name here.
        for (const char* name : {"a", "n", "m", "f", "p", "c", "help"}) {
            const auto expected = c.options.find(name);
            EXPECT_EQ(result.isSet(name), expected != c.options.end()) << shown << " " << name;
            EXPECT_EQ(result.getOptional(name), expected == c.options.end() ? Words{} : expected->second)
                << shown << " " << name;
        }
    }
}

ArgumentParser DaemonParser()
{
    ArgumentParser parser;
    const std::pair<const char*, const char*> options[] = {
        {"log_folder", "The path of the log folder"},
        {"info_folder", "The folder to write the pid file and the port file"},
        {"log_level", "The log level file"},
    };
    for (const auto& [name, text] : options) {
        ArgumentDef def = Option(name, -1, true);
        def.setDescription(text);
        parser.addArgumentDef(def);
    }
    return parser;
}

TEST(ArgumentParserTest, RequiredOptionsAndPositionalCount)
{
    ArgumentParser parser = DaemonParser();
    Argument result;
    // Each option takes any number of values, yet "--log_folder" stops at "--log_level", so only
    // info_folder is missing and gets named in the message.
    EXPECT_EQ(parser.parse({"--log_folder", "log", "--log_level", "l"}, result), -1);
    EXPECT_EQ(parser.getLastErrorMessage(), "Argument 'info_folder': Required argument");
    // A later parse starts over, error text included.
    EXPECT_EQ(parser.parse({"--log_folder", "log", "--info_folder", ".", "--log_level", "l"}, result), 0);
    EXPECT_EQ(parser.getLastErrorMessage(), "");
    EXPECT_EQ(result.getOptional("info_folder"), Words{"."});

    ArgumentParser counted;
    counted.setPositionalCount(2);
    EXPECT_EQ(counted.parse({"one"}, result), -1);
    EXPECT_EQ(counted.getLastErrorMessage(), "Global: Expect 2 remainders, but threre are 1");
    const char* argv[] = {"prog", "one", "two"};
    // The argc and argv form skips the program name. If "prog" counted, there would be three
    // positional words instead of the required 2.
    EXPECT_EQ(counted.parse(3, argv, result), 0);
    EXPECT_EQ(result.getPositional(), (Words{"one", "two"}));
}

TEST(ArgumentParserTest, PrintsTheHelpOfTheDaemonOptions)
{
    std::ostringstream out;
    // With no program name set, the usage line falls back to PROGRAM. Required options stand
    // without brackets, and the help option is listed last although nobody added it.
    DaemonParser().printHelp(out);
    EXPECT_EQ(out.str(), "Usage: PROGRAM --log_folder --info_folder --log_level [-h, --help] \n"
                         "\n"
                         "Required arguments: \n"
                         "    --log_folder\tThe path of the log folder\n"
                         "    --info_folder\tThe folder to write the pid file and the port file\n"
                         "    --log_level\tThe log level file\n"
                         "\n"
                         "Optional arguments: \n"
                         "    -h, --help\tShow this help message\n"
                         "\n"
                         "\n");

    ArgumentParser own;
    own.setProgramName("tool");
    own.setDescription("Does one thing.");
    ArgumentDef quiet = Option("quiet", 0, false, 'q');
    quiet.setDescription("Say nothing");
    own.addArgumentDef(quiet);
    // This definition has a name but no long form, so the help shows "-v" alone. Its missing
    // description still leaves the tab in the line.
    ArgumentDef verbose;
    verbose.setShortName('v');
    verbose.setName("verbose");
    own.addArgumentDef(verbose);
    // Empties the stream; otherwise the next help text would be appended to the previous one.
    out.str("");
    own.printHelp(out);
    EXPECT_EQ(out.str(), "Usage: tool [-q, --quiet] [-v] [-h, --help] \n"
                         "Does one thing.\n"
                         "\n"
                         "Required arguments: \n"
                         "\n"
                         "Optional arguments: \n"
                         "    -q, --quiet\tSay nothing\n"
                         "    -v\t\n"
                         "    -h, --help\tShow this help message\n"
                         "\n"
                         "\n");
    // A custom usage replaces the entire help, description and argument lists included.
    own.setUsage("usage: tool [-q]");
    out.str("");
    own.printHelp(out);
    EXPECT_EQ(out.str(), "usage: tool [-q]\n");
}

TEST(ArgumentParserTest, DefinitionsAndTheirSetters)
{
    ArgumentParser parser;
    ArgumentDef def;
    EXPECT_EQ(parser.addArgumentDef(def), -1); // no name, no form
    // A name alone is not enough: with a dash as the short form and a long form that begins with
    // one, the definition stays invalid. Once '7' is set it becomes valid, and its usage shows no
    // trace of "-x".
    def.setShortName('-');
    def.setLongName("-x");
    def.setName("x");
    EXPECT_FALSE(def.isValid());
    EXPECT_EQ(parser.addArgumentDef(def), -1);
    def.setShortName('7');
    EXPECT_TRUE(def.isValid());
    EXPECT_EQ(def.toUsage(), "[-7]");

    ChoiceArgumentDef choice;
    EXPECT_EQ(choice.getArgumentCount(), 1);
    // Setting a default also makes it a valid choice, without a call to addChoice. The clone is
    // used through the base pointer and must still know the choices; clear then removes even the
    // one that came from the default.
    choice.setDefault("fast");
    EXPECT_TRUE(choice.isValidChoice("fast"));
    EXPECT_EQ(choice.getDefault(), "fast");
    const std::unique_ptr<ArgumentDef> copy = choice.clone();
    EXPECT_TRUE(copy->validate("fast"));
    EXPECT_FALSE(copy->validate("slow"));
    choice.clear();
    EXPECT_FALSE(choice.isValidChoice("fast"));
}

} // namespace
