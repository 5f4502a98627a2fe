/*
 * Checks how fault rules are parsed, how a plan hands them out, and how error codes become numbers
 * on the wire, all without a server. A line of key=value pairs is parsed into a rule, which joins
 * a command, an optional path and a number of uses with the fault to apply. A plan keeps rules in
 * order, and taking a fault spends a use of the first rule that matches. Faults that cut a request
 * short are taken by a separate call, since they act before the request has fully arrived. A line
 * or script that doesn't parse must leave the rules already there as they were.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/error-code.h"
#include "lib/server-protocol/proto-client.h"
#include "lib/server-protocol/proto-section.h"
#include "tests/support/temp-dir.h"
#include "testserver/error-numbers.h"
#include "testserver/fault-plan.h"

namespace {

TEST(FaultRuleTest, APaceIsMillisecondsBeforeEachPieceOfContentUpToAMinute)
{
    FaultRule rule;
    std::string error;
    ASSERT_EQ(ParseFaultRule("command=download pace_ms=10", rule, error), 0) << error;
    EXPECT_EQ(rule.fault.pace_ms, 10u);
    // 60001 is one millisecond over a minute; the limit is refused rather than lowered to fit.
    EXPECT_NE(ParseFaultRule("pace_ms=60001", rule, error), 0);
    EXPECT_NE(ParseFaultRule("pace_ms=-1", rule, error), 0);
}

TEST(FaultRuleTest, LinesAndWhatTheyMean)
{
    struct Case {
        const char* line;
        const char* command;
        unsigned int keepalives;
        unsigned int delay_ms;
        int error;
        int64_t cut_after;
        int times;
        // Rows that don't name alive or build expect kKeep, which tells a key that was not given
        // from one given as 0.
        int64_t alive = Fault::kKeep;
        int64_t build = Fault::kKeep;
    };
    // Negative errors are client codes and 0x3003 is a raw number in hex. A command number stays
    // text, so 14 is compared as a string. An empty line is a valid rule for any command with no
    // fault. In cut_after, 0 is a real cut before the first byte and so must differ from kNoCut;
    // times of -1 means no limit.
    const Case cases[] = {
        {"command=connect keepalive=3 delay_ms=200 error=-7 cut_after=100", "connect", 3, 200, -7, 100, -1},
        {"  command=14\ttimes=2  ", "14", 0, 0, 0, Fault::kNoCut, 2},
        {"error=0x3003", "", 0, 0, 0x3003, Fault::kNoCut, -1},
        {"error=-34 cut_after=0", "", 0, 0, ERR_FILE_TOO_BIG, 0, -1},
        {"", "", 0, 0, 0, Fault::kNoCut, -1},
        {"command=connect alive=0 build=4300", "connect", 0, 0, 0, Fault::kNoCut, -1, 0, 4300},
        {"alive=none", "", 0, 0, 0, Fault::kNoCut, -1, Fault::kLeaveOut},
        {"alive=30 times=1", "", 0, 0, 0, Fault::kNoCut, 1, 30},
    };
    for (const Case& c : cases) {
        FaultRule rule;
        std::string error;
        ASSERT_EQ(ParseFaultRule(c.line, rule, error), 0) << c.line << ": " << error;
        EXPECT_EQ(rule.command, c.command) << c.line;
        EXPECT_EQ(rule.fault.keepalives, c.keepalives) << c.line;
        EXPECT_EQ(rule.fault.delay_ms, c.delay_ms) << c.line;
        EXPECT_EQ(rule.fault.error, c.error) << c.line;
        EXPECT_EQ(rule.fault.cut_after, c.cut_after) << c.line;
        EXPECT_EQ(rule.times, c.times) << c.line;
        EXPECT_EQ(rule.fault.alive, c.alive) << c.line;
        EXPECT_EQ(rule.fault.build, c.build) << c.line;
        // No row names drop or corrupt, so both must keep their defaults; they are tried
        // separately below.
        EXPECT_TRUE(rule.fault.drop.empty()) << c.line;
        EXPECT_FALSE(rule.fault.corrupt) << c.line;
    }
    FaultRule rule;
    std::string error;
    ASSERT_EQ(ParseFaultRule("command=long_poll drop=changes,alive", rule, error), 0) << error;
    // The names are split at the commas and keep their order.
    EXPECT_EQ(rule.fault.drop, (std::vector<std::string>{"changes", "alive"}));
    ASSERT_EQ(ParseFaultRule("command=resume_download corrupt=1 times=4", rule, error), 0) << error;
    EXPECT_TRUE(rule.fault.corrupt);
    // The rule still has corrupt set from the line before, so this shows that the value 0 really
    // turns it off.
    ASSERT_EQ(ParseFaultRule("corrupt=0", rule, error), 0) << error;
    EXPECT_FALSE(rule.fault.corrupt);
}

TEST(FaultRuleTest, BadLinesSayWhy)
{
    struct Case {
        const char* line;
        const char* reason;
    };
    // Several rows sit right at a limit: -34 is accepted as an error above, while -35 is not, and
    // 256 is one more than a byte holds. The long cut_after doesn't fit in 64 bits and must be
    // refused, not wrapped. The word none is good for alive but not for build, and an empty name
    // in a drop list is refused at the start, middle or end.
    const Case cases[] = {
        {"command=connect keepalive", "\"keepalive\" is not key=value"},
        {"=3", "\"=3\" is not key=value"},
        {"delay=5", "unknown key \"delay\""},
        {"keepalive=1 keepalive=2", "\"keepalive\" is given twice"},
        {"keepalive=-1", "bad value \"-1\" for keepalive"},
        {"keepalive=3x", "bad value \"3x\" for keepalive"},
        {"error=0", "bad value \"0\" for error"},
        {"error=-35", "bad value \"-35\" for error"},
        {"error=--5", "bad value \"--5\" for error"},
        {"times=0", "bad value \"0\" for times"},
        {"alive=some", "bad value \"some\" for alive"},
        {"alive=-1", "bad value \"-1\" for alive"},
        {"build=none", "bad value \"none\" for build"},
        {"cut_after=99999999999999999999", "bad value \"99999999999999999999\" for cut_after"},
        {"drop=a,,b", "bad value \"a,,b\" for drop"},
        {"corrupt=2", "bad value \"2\" for corrupt"},
        {"drop=a,", "bad value \"a,\" for drop"},
        {"drop=,a", "bad value \",a\" for drop"},
        {"test_code=256", "bad value \"256\" for test_code"},
        {"protocol_version=-1", "bad value \"-1\" for protocol_version"},
    };
    for (const Case& c : cases) {
        FaultRule rule;
        // A mark set before parsing. If the parser wrote into the rule before it had checked the
        // whole line, the mark would be gone.
        rule.command = "kept";
        std::string error;
        EXPECT_EQ(ParseFaultRule(c.line, rule, error), -1) << c.line;
        EXPECT_EQ(error, c.reason) << c.line;
        EXPECT_EQ(rule.command, "kept") << "a refused line must leave the rule alone";
    }
}

TEST(FaultRuleTest, ScriptSkipsCommentsAndNamesTheBadLine)
{
    // Starts with one rule in the list, so the size of 2 after parsing shows that a script
    // replaces the list and doesn't add to it.
    std::vector<FaultRule> rules(1);
    std::string error;
    ASSERT_EQ(
        ParseFaultScript("# faults\n\ncommand=connect error=-6\n   # indented\ncut_after=1\n", rules, error),
        0);
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].fault.error, ERR_AUTH);
    EXPECT_EQ(rules[1].fault.cut_after, 1);

    // The empty line counts, so the bad line is number 3. The good first line isn't kept either:
    // the list still has the two rules of the earlier script.
    EXPECT_EQ(ParseFaultScript("command=connect\n\nkeepalive=x\n", rules, error), -1);
    EXPECT_EQ(error, "line 3: bad value \"x\" for keepalive");
    EXPECT_EQ(rules.size(), 2u);
}

TEST(FaultPlanTest, ARuleWithAPathMatchesOnlyThatPathsAnswers)
{
    FaultRule rule;
    std::string error;
    ASSERT_EQ(ParseFaultRule("command=download path=/poison.bin error=2 cut_request_after=0", rule, error), 0)
        << error;
    EXPECT_EQ(rule.path, "/poison.bin");
    // The parsed line has both an error and a request cut. They are split into two rules here, the
    // error in the first and the cut in a copy, so that each way of taking a fault has a rule of
    // its own to find.
    rule.fault.cut_request_after = Fault::kNoCut;
    FaultPlan plan;
    plan.Add(rule);
    FaultRule cut = rule;
    cut.fault.cut_request_after = 0;
    plan.Add(cut);
    // The first two calls each differ from the rule in one thing, the path or the command, and get
    // no fault; only the third agrees in both.
    EXPECT_EQ(plan.Take(3, "download", "/canary.txt").error, 0);
    EXPECT_EQ(plan.Take(3, "upload", "/poison.bin").error, 0);
    EXPECT_EQ(plan.Take(3, "download", "/poison.bin").error, 2);
    Fault fault;
    // Command and cut both match, but a rule with a path can't be judged before the path is read,
    // so it must not fire.
    EXPECT_FALSE(plan.TakeRequestCut(3, "download", fault))
        << "the path is not known while a request arrives";
}

TEST(FaultPlanTest, FirstMatchingRuleWithUsesLeftApplies)
{
    FaultPlan plan;
    FaultRule once;
    once.command = "connect";
    once.fault.error = ERR_AUTH;
    once.times = 1;
    // Matches by the command's number, where the rule before it matches by name.
    FaultRule by_number;
    by_number.command = "14";
    by_number.fault.keepalives = 2;
    // With no command set, this rule matches whatever request gets as far as it.
    FaultRule any;
    any.fault.delay_ms = 5;
    plan.Add(once);
    plan.Add(by_number);
    plan.Add(any);

    // The single use of the first rule goes to this call. The next one, with the same arguments,
    // passes the spent rule and stops at the rule for 14, before reaching the one for any command.
    // Command 22 matches neither of those and gets the delay.
    EXPECT_EQ(plan.Take(14, "connect").error, ERR_AUTH);
    const Fault second = plan.Take(14, "connect");
    EXPECT_EQ(second.error, 0);
    EXPECT_EQ(second.keepalives, 2u);
    EXPECT_EQ(plan.Take(22, "encrypt_channel").delay_ms, 5u);
    plan.Clear();
    // An empty plan still returns a fault, one whose defaults change nothing.
    const Fault none = plan.Take(14, "connect");
    EXPECT_EQ(none.keepalives, 0u);
    EXPECT_EQ(none.cut_after, Fault::kNoCut);
}

// A rule that cuts requests off is taken while the request arrives, once
// its name is known, and never again for its answer.
TEST(FaultPlanTest, RequestCutsAreTakenApartFromTheAnswersFaults)
{
    FaultRule rule;
    std::string error;
    ASSERT_EQ(ParseFaultRule("command=resume_upload cut_request_after=1048576 times=1", rule, error), 0)
        << error;
    EXPECT_EQ(rule.fault.cut_request_after, 1048576);
    EXPECT_EQ(rule.fault.status_offset, Fault::kKeep);
    FaultPlan plan;
    plan.Add(rule);
    // Parses into the same rule object again. The cut from the first line is back to kNoCut
    // afterwards, so a successful parse starts from a clean rule and doesn't merge.
    ASSERT_EQ(ParseFaultRule("command=resume_get_status status_offset=0", rule, error), 0) << error;
    EXPECT_EQ(rule.fault.status_offset, 0);
    EXPECT_EQ(rule.fault.cut_request_after, Fault::kNoCut);
    plan.Add(rule);

    Fault cut;
    // The rule for this command only changes the answer, so there is no cut to take.
    EXPECT_FALSE(plan.TakeRequestCut(27, "resume_get_status", cut));
    // Asking for the answer's fault must neither return the cut nor spend its one use; the next
    // call still finds it.
    EXPECT_EQ(plan.Take(27, "resume_upload").cut_request_after, Fault::kNoCut);
    ASSERT_TRUE(plan.TakeRequestCut(27, "resume_upload", cut));
    EXPECT_EQ(cut.cut_request_after, 1048576);
    EXPECT_FALSE(plan.TakeRequestCut(27, "resume_upload", cut)) << "used up";
    EXPECT_EQ(plan.Take(27, "resume_get_status").status_offset, 0);

    for (const char* bad : {"cut_request_after=-1", "status_offset=x"})
        EXPECT_EQ(ParseFaultRule(bad, rule, error), -1) << bad;
}

TEST(FaultPlanTest, FollowRefusesABadScriptAndKeepsItsRules)
{
    dvtest::TempDir dir;
    FaultPlan plan;
    FaultRule rule;
    rule.fault.error = ERR_SERVER;
    plan.Add(rule);
    std::string error;
    EXPECT_EQ(plan.Follow(dir / "missing", error), -1);
    // At this point a missing script is an error, and the message names the path.
    EXPECT_EQ(error, "cannot read " + (dir / "missing"));
    dvtest::WriteFile(dir / "bad", "error=-7\nerror=x\n");
    EXPECT_EQ(plan.Follow(dir / "bad", error), -1);
    EXPECT_EQ(error, (dir / "bad") + ": line 2: bad value \"x\" for error");
    EXPECT_EQ(plan.Take(14, "connect").error, ERR_SERVER);
}

// The numbers the server sends must come back as the codes asked for, by
// the client's own mapping.
TEST(ErrorNumbersTest, ClientMapsEachNumberBackToItsCode)
{
    for (const int code : {ERR_INT, ERR_AUTH, ERR_SERVER, ERR_VERSION, ERR_QUOTA, ERR_DISKFULL, ERR_VIEW,
                           ERR_PERMISS, ERR_VIEW_PATH, ERR_PERMISS_READ_ONLY, ERR_NOT_MOUNTED}) {
        // The number goes through the client's own mapping and must come back as the code it
        // started from. A 0 would mean that the code has no number to send.
        const unsigned int number = ServerErrorNumber(code);
        ASSERT_NE(number, 0u) << code;
        EXPECT_EQ(ProtoResp2ErrorCode(number), code) << code;
    }
    // A timeout is nothing a server can report, so it has no number. A positive value is taken as
    // a number already and passes unchanged.
    EXPECT_EQ(ServerErrorNumber(ERR_TIMEOUT), 0u);
    EXPECT_EQ(ServerErrorNumber(0x2001), 0x2001u);

    // The TLS requests use a smaller set of numbers: three codes have one here, while ERR_AUTH,
    // which has a number for ordinary replies, gives 0.
    EXPECT_EQ(TlsErrorNumber(ERR_SERVER), static_cast<unsigned int>(SPROTO_RES_ERR));
    EXPECT_EQ(TlsErrorNumber(ERR_VERSION), static_cast<unsigned int>(SPROTO_RES_UPGRADE));
    EXPECT_EQ(TlsErrorNumber(ERR_SYS), static_cast<unsigned int>(SPROTO_RES_INVALID));
    EXPECT_EQ(TlsErrorNumber(ERR_AUTH), 0u);
}

} // namespace
