/*
 * Pins down the bytes that PStream writes for each kind of value, then checks the reader against
 * unusual, broken and oversized input, merging into existing values, and what the status and the
 * trace hold afterwards. Values are built with small helpers, Encode turns them into raw bytes,
 * and Decode reads bytes into a PObject that may already hold something. Both can be given a
 * PStream set up by the test, which is how limits and status are checked across calls. The flood
 * test and the test of consecutive values work on a channel directly, because they need a live
 * peer or two messages in a row. Several tests walk a table of cases and print the case name on
 * failure.
 */
#include "protocol/pstream.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/protocol/pstream-wire.h"
#include "tests/support/temp-dir.h"

using dvtest::Decode;
using dvtest::Encode;
using dvtest::Hex;
using dvtest::ToHex;

namespace {

// The cast names PObject's integer type exactly, so a small literal and the full-width ~0ull are
// built in the same way.
PObject Int(uint64_t v)
{
    return PObject(static_cast<PObject::integer_type>(v));
}

PObject Map(std::initializer_list<std::pair<const char*, PObject>> members)
{
    PObject o;
    // Makes the value a map even when no member follows: Map({}) must encode as 42 40, while an
    // untouched PObject is null and encodes as 00 00.
    o.asMap();
    for (const auto& [key, value] : members) {
        o[key] = value;
    }
    return o;
}

PObject Array(std::initializer_list<PObject> elements)
{
    PObject o;
    // Turns the value into an array before the loop, so Array({}) is an empty array and not a
    // null. The reference stays usable because nothing else changes o while elements are added.
    PObject::array_type& a = o.asArray();
    for (const PObject& e : elements) {
        a.push_back(e);
    }
    return o;
}

// Arrays nested depth deep around an empty one, and their encoding.
PObject NestedArrays(size_t depth)
{
    PObject o;
    o.asArray();
    // Starts at 1 because the innermost empty array already counts as one level: depth 64 wraps it
    // 63 times and gives 64 arrays, matching 64 opening and 64 closing bytes on the wire.
    for (size_t i = 1; i < depth; ++i) {
        PObject outer;
        outer.asArray().push_back(o);
        o = outer;
    }
    return o;
}

struct GoldenCase {
    const char* name;
    PObject value;
    std::string wire;
};

TEST(PStreamTest, EveryKindHasItsGoldenBytes)
{
    dvtest::TempDir dir;
    // Offset 2 and length 5 select "23456" out of these ten digits, so a writer that ignored
    // either field would send different bytes.
    dvtest::WriteFile(dir / "region", "0123456789");
    PObject region;
    region.asBinary().path = dir / "region";
    region.asBinary().offset = 2;
    region.asBinary().length = 5;

    // Integers take the shortest of 1, 2, 4 or 8 bytes, high byte first, so 255 needs one byte and
    // 256 becomes 02 01 00 after its tag. Strings carry a two-byte count: 300 is 01 2c. Keep the
    // order of the entries, since one of them is picked by its index further down.
    const std::vector<GoldenCase> cases = {
        {"null", PObject(), Hex("00 00")},
        {"0 in one byte", Int(0), Hex("01 01 00")},
        {"255 in one byte", Int(255), Hex("01 01 ff")},
        {"256 in two", Int(256), Hex("01 02 01 00")},
        {"65535 in two", Int(65535), Hex("01 02 ff ff")},
        {"65536 in four", Int(65536), Hex("01 04 00 01 00 00")},
        {"2^32 - 1 in four", Int(4294967295ull), Hex("01 04 ff ff ff ff")},
        {"2^32 in eight", Int(4294967296ull), Hex("01 08 00 00 00 01 00 00 00 00")},
        {"2^64 - 1 in eight", Int(~0ull), Hex("01 08 ff ff ff ff ff ff ff ff")},
        {"empty string", PObject(""), Hex("10 00 00")},
        {"string with its count", PObject("abc"), Hex("10 00 03 61 62 63")},
        {"string of 300 bytes", PObject(ustring(std::string(300, 'z'))),
         Hex("10 01 2c") + std::string(300, 'z')},
        {"empty map", Map({}), Hex("42 40")},
        {"empty array", Array({}), Hex("41 40")},
        {"array in order", Array({Int(1), PObject("a"), PObject()}), Hex("41 01 01 01 10 00 01 61 00 00 40")},
        {"map keys in byte order, leading underscore dropped",
         Map({{"name", PObject("x")}, {"_id", Int(7)}, {"B", Int(1)}}),
         Hex("42 10 00 01 42 01 01 01"
             "   10 00 02 69 64 01 01 07"
             "   10 00 04 6e 61 6d 65 10 00 01 78 40")},
        {"empty key kept", Map({{"", Int(1)}}), Hex("42 10 00 00 01 01 01 40")},
        {"nested", Map({{"a", Array({Map({})})}}), Hex("42 10 00 01 61 41 42 40 40 40")},
        {"binary streamed from its file region", region, Hex("30 00 00 00 00 00 00 00 05") + "23456"},
    };
    for (const GoldenCase& c : cases) {
        // Both sides are compared as hex text, so a mismatch prints readably even though the raw
        // bytes contain NULs.
        EXPECT_EQ(ToHex(Encode(c.value)), ToHex(c.wire)) << c.name;
    }

    // Everything but the binary and the renamed key reads back as it was.
    for (const GoldenCase& c : cases) {
        // A map sent with "_id" comes back with "id" and would not equal its source. A binary
        // carries only bytes, not the path of its source, and the plain Decode has no receive
        // folder to put them in.
        if (c.value.isBinary() || c.value.hasMember("_id")) {
            continue;
        }
        PObject back;
        EXPECT_EQ(Decode(c.wire, back), PStream::ERR_OK) << c.name;
        EXPECT_EQ(back, c.value) << c.name;
    }
    PObject renamed;
    // Index 15 is the entry with "_id", "name" and "B", counted from 0. Inserting or removing a
    // case before it makes this check decode the wrong bytes.
    ASSERT_EQ(Decode(cases[15].wire, renamed), PStream::ERR_OK);
    EXPECT_EQ(renamed, Map({{"id", Int(7)}, {"name", PObject("x")}, {"B", Int(1)}}));
}

struct ReadCase {
    const char* name;
    std::string wire;
    PObject expected;
};

TEST(PStreamTest, ReadersAcceptWhatWritersNeverProduce)
{
    // These bytes are written by hand because Encode would choose other forms: 5 goes out as 01 01
    // 05, not in eight bytes. In the cut string inside an array, the byte 62 after the NUL must
    // still be read; if it were left over, it would be taken for the tag of the next element
    // instead of 01 01 02. 64 levels is the deepest nesting accepted.
    const std::vector<ReadCase> cases = {
        {"integer of three bytes", Hex("01 03 01 02 03"), Int(0x010203)},
        {"integer of no bytes is 0", Hex("01 00"), Int(0)},
        {"small value in eight bytes", Hex("01 08 00 00 00 00 00 00 00 05"), Int(5)},
        {"string cut at its NUL", Hex("10 00 05 61 62 00 63 64"), PObject("ab")},
        {"the rest of a cut string is consumed", Hex("41 10 00 03 61 00 62 01 01 02 40"),
         Array({PObject("a"), Int(2)})},
        {"the same key twice: the last value stays", Hex("42 10 00 01 6b 01 01 01 10 00 01 6b 01 01 02 40"),
         Map({{"k", Int(2)}})},
        {"64 levels of nesting", std::string(64, '\x41') + std::string(64, '\x40'), NestedArrays(64)},
    };
    for (const ReadCase& c : cases) {
        PObject got;
        EXPECT_EQ(Decode(c.wire, got), PStream::ERR_OK) << c.name;
        EXPECT_EQ(got, c.expected) << c.name << ": " << got.toString();
    }
}

// One malformed or unsendable input: bytes to receive, or a value to send.
struct BadCase {
    const char* name;
    std::string received;
    // A value other than null, together with empty received bytes, marks a case for sending.
    // "nothing at all" leaves both empty and therefore stays a receiving case.
    PObject sent;
    int expected;
};

TEST(PStreamTest, MalformedInputIsRefused)
{
    // Each round opens a map and gives the key "a", whose value is the next map. The 65th map is
    // one level too deep, and the expected ERR_STREAM shows that the depth stops the reader:
    // running out of input would give ERR_IO.
    std::string deep_maps;
    for (int i = 0; i < 65; ++i) {
        deep_maps += Hex("42 10 00 01 61");
    }
    // One byte more than the two-byte count can express, whose largest value is 65535.
    const std::string long_text(65536, 'x');
    // Two results are told apart here: ERR_STREAM when the bytes themselves break the format, and
    // ERR_IO when they are fine so far but end too early. ERR_INPUT belongs to the sender, for a
    // value the format cannot carry.
    const std::vector<BadCase> cases = {
        {"null whose length byte is not 0", Hex("00 01"), PObject(), PStream::ERR_STREAM},
        {"end marker as a value", Hex("40"), PObject(), PStream::ERR_STREAM},
        {"unknown tag", Hex("77 00"), PObject(), PStream::ERR_STREAM},
        {"unknown tag inside an array is not skipped", Hex("41 01 01 01 02 40"), PObject(),
         PStream::ERR_STREAM},
        {"map key that is not a string", Hex("42 01 01 05 01 01 06 40"), PObject(), PStream::ERR_STREAM},
        // Refused before any value byte is read: none follow.
        {"integer length above 8", Hex("01 09"), PObject(), PStream::ERR_STREAM},
        {"arrays nested 65 deep", std::string(65, '\x41'), PObject(), PStream::ERR_STREAM},
        {"maps nested 65 deep", deep_maps, PObject(), PStream::ERR_STREAM},
        {"binary reaching past any file", Hex("30 ff ff ff ff ff ff ff ff"), PObject(), PStream::ERR_STREAM},
        {"nothing at all", "", PObject(), PStream::ERR_IO},
        {"string shorter than its count", Hex("10 00 05 61 62"), PObject(), PStream::ERR_IO},
        {"integer shorter than its length", Hex("01 04 00 01"), PObject(), PStream::ERR_IO},
        {"array without its end", Hex("41 00 00"), PObject(), PStream::ERR_IO},
        {"map key without its value", Hex("42 10 00 01 61"), PObject(), PStream::ERR_IO},
        {"string over 65535 bytes to send", "", PObject(ustring(long_text)), PStream::ERR_INPUT},
        {"map key over 65535 bytes to send", "", Map({{long_text.c_str(), Int(1)}}), PStream::ERR_INPUT},
    };
    for (const BadCase& c : cases) {
        if (c.received.empty() && !c.sent.isNull()) {
            PStream stream;
            int result = 0;
            const std::string wire = Encode(c.sent, result, stream);
            // The map's opening 42 is already out when its key is refused, so that case leaves one
            // byte on the wire and the bare string leaves none.
            EXPECT_EQ(result, c.expected) << c.name;
            // A string is refused before anything of it is written.
            EXPECT_EQ(ToHex(wire), c.sent.isMap() ? "42" : "") << c.name;
            continue;
        }
        PObject got;
        EXPECT_EQ(Decode(c.received, got), c.expected) << c.name;
    }
}

TEST(PStreamTest, AMessagePastItsBudgetIsRefusedAndWhatItBuiltIsFreed)
{
    struct BudgetCase {
        const char* name;
        size_t max_values;
        size_t max_bytes;
        std::string received;
        int expected;
    };
    // The enclosing array counts as a value too: with 99 maps the total is exactly 100 and fits,
    // and one more map makes 101. The closing 40 is left off here so that the longer message can
    // be built from the same bytes.
    std::string maps99 = Hex("41");
    for (int i = 0; i < 99; ++i) {
        maps99 += Hex("42 40");
    }
    const std::string maps100 = maps99 + Hex("42 40");
    // 60000 is ea 60 in the two-byte count. One such text stays below the limit of 102400 bytes,
    // while two come to 120000 and exceed it by their text alone.
    const std::string text(60000, 't');
    const std::string one_text = Hex("42 10 00 01 61 10 ea 60") + text + Hex("40");
    const std::string two_texts =
        Hex("42 10 00 01 61 10 ea 60") + text + Hex("10 00 01 62 10 ea 60") + text + Hex("40");
    const std::vector<BudgetCase> cases = {
        {"99 maps and their array within 100 values", 100, 1 << 20, maps99 + Hex("40"), PStream::ERR_OK},
        {"100 maps and their array past 100 values", 100, 1 << 20, maps100 + Hex("40"), PStream::ERR_STREAM},
        {"one long text within 100 KiB", 1000, 100 << 10, one_text, PStream::ERR_OK},
        {"two long texts past 100 KiB", 1000, 100 << 10, two_texts, PStream::ERR_STREAM},
    };
    for (const BudgetCase& c : cases) {
        PStream stream;
        stream.SetRecvLimits(c.max_values, c.max_bytes);
        PObject got;
        // A member from before the call shows that a refused message clears the whole target, not
        // just what that message added.
        got["kept"] = "from before";
        EXPECT_EQ(Decode(c.received, got, stream), c.expected) << c.name;
        EXPECT_EQ(got.isNull(), c.expected != PStream::ERR_OK) << c.name;
        // The budget is per message: the next one starts from nothing.
        PObject next;
        // Uses the same stream again: if the counts carried over, the case that had used up all
        // 100 values would fail on these two.
        EXPECT_EQ(Decode(Hex("41 42 40 40"), next, stream), PStream::ERR_OK) << c.name;
    }
}

TEST(PStreamTest, TheDefaultBudgetStopsAFloodOfEmptyMaps)
{
    // 20 MB of empty maps would take near 800 MB in memory.
    dvtest::RawPeer peer;
    std::thread flood([fd = peer.far.get()] {
        std::string chunk;
        for (int i = 0; i < 32768; ++i) {
            chunk += Hex("42 40");
        }
        // Sent once, so that all the maps become elements of one array. Without it, the first 42
        // 40 would be a complete message and Recv would return successfully.
        if (::send(fd, "\x41", 1, MSG_NOSIGNAL) != 1) {
            return;
        }
        for (size_t sent = 0; sent < (20u << 20);) {
            // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising
            // SIGPIPE, which would end the test process. The error is the normal way out of this
            // loop once the reader has given up.
            const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<size_t>(n);
        }
    });
    PStream stream;
    PObject got;
    EXPECT_EQ(stream.Recv(peer.channel, got), PStream::ERR_STREAM);
    EXPECT_TRUE(got.isNull());
    // Must come before the join: nobody reads any more, so the thread may be blocked in send on a
    // full buffer, and closing this end is what makes that call fail and lets the thread finish.
    peer.channel.Close();
    flood.join();
}

TEST(PStreamTest, ReceivingIntoAnExistingValueKeepsWhatWasNotSent)
{
    struct IntoCase {
        const char* name;
        PObject existing;
        std::string wire;
        PObject expected;
    };
    // Maps merge by key at each level, so {a:1, b:2} receiving {b:9} becomes {a:1, b:9}. Arrays
    // grow at the end instead of being overwritten, and a null or a value of another kind replaces
    // what was there.
    const std::vector<IntoCase> cases = {
        {"map keeps members not sent", Map({{"a", Int(1)}, {"b", Int(2)}}), Encode(Map({{"b", Int(9)}})),
         Map({{"a", Int(1)}, {"b", Int(9)}})},
        {"nested maps merge", Map({{"m", Map({{"x", Int(1)}})}}), Encode(Map({{"m", Map({{"y", Int(2)}})}})),
         Map({{"m", Map({{"x", Int(1)}, {"y", Int(2)}})}})},
        {"array gets elements appended", Array({Int(1), Int(2)}), Encode(Array({Int(3)})),
         Array({Int(1), Int(2), Int(3)})},
        {"another kind is replaced", Int(5), Encode(Map({{"k", PObject("v")}})), Map({{"k", PObject("v")}})},
        {"a string replaces a string", PObject("old"), Encode(PObject("new")), PObject("new")},
        {"a null clears", Map({{"a", Int(1)}}), Encode(PObject()), PObject()},
    };
    for (const IntoCase& c : cases) {
        PObject x = c.existing;
        EXPECT_EQ(Decode(c.wire, x), PStream::ERR_OK) << c.name;
        EXPECT_EQ(x, c.expected) << c.name << ": " << x.toString();
    }
}

TEST(PStreamTest, OneStreamServesOneValueAfterAnother)
{
    dvtest::ChannelPair pair(dvtest::Transport::Plain);
    PStream sender;
    PStream receiver;
    const PObject first = Map({{"action", PObject("get_status")}, {"n", Int(1)}});
    const PObject second = Array({PObject("x"), Int(70000)});
    // Both values go out before either is read, all on one thread, so they have to stay small
    // enough for the channel to buffer. The second read succeeds only if the first stopped exactly
    // at the end of its value.
    ASSERT_EQ(sender.Send(pair.server, first), PStream::ERR_OK);
    ASSERT_EQ(sender.Send(pair.server, second), PStream::ERR_OK);
    PObject a;
    PObject b;
    ASSERT_EQ(receiver.Recv(pair.client, a), PStream::ERR_OK);
    ASSERT_EQ(receiver.Recv(pair.client, b), PStream::ERR_OK);
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);

    // Starts from values that differ from the expected ones, so the checks fail if GetStatus
    // leaves an argument untouched.
    ustring item = "stale";
    uint64_t sent = 1;
    uint64_t size = 1;
    receiver.GetStatus(item, sent, size);
    EXPECT_EQ(item, "");
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(size, 0u);

    unsigned major = 0;
    unsigned minor = 9;
    unsigned mini = 9;
    PStream::GetVersion(major, minor, mini);
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(minor, 0u);
    EXPECT_EQ(mini, 0u);
}

TEST(PStreamTest, TheTraceNeverShowsSecrets)
{
    const PObject request = Map({
        {"user", PObject("bob")},
        {"password", PObject("hunter2")},
        {"_passwd", PObject("underscored1")},
        {"auth", Map({{"session", PObject("tok123")}, {"sid", Int(987654)}})},
        {"proxy_password", PObject("proxypw9")},
        {"resume_token", Map({{"value", PObject("deep5")}})},
        {"session_id", Int(424242)},
    });
    // The value under resume_token sits one level deeper under a harmless key, so hiding has to
    // cover everything below a secret key. The number of session_id is not listed because the
    // trace is expected to show it.
    const char* secrets[] = {"hunter2", "underscored1", "tok123", "987654", "proxypw9", "deep5"};

    // Created before both the sending and the receiving, so the text searched below covers the
    // trace of each direction.
    const dvtest::StreamLogCapture log;
    const std::string wire = Encode(request);
    PObject back;
    ASSERT_EQ(Decode(wire, back), PStream::ERR_OK);
    // Only the trace is masked; the value itself arrives complete.
    EXPECT_EQ(back["auth"]["session"].asString(), "tok123");
    const std::string text = log.Text();
    for (const char* secret : secrets) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(text.find("***"), std::string::npos);
    // What is not secret is traced, indented two blanks per level after the
    // blank that ends the time stamp.
    EXPECT_NE(text.find(" {\n"), std::string::npos);
    EXPECT_NE(text.find("   \"bob\"\n"), std::string::npos);
    // The key sits at level two: four blanks of indentation plus the one after the time stamp make
    // five. The name of a secret member may appear, only its value may not.
    EXPECT_NE(text.find("     \"sid\"\n"), std::string::npos);
    EXPECT_NE(text.find("   424242\n"), std::string::npos);
}

TEST(PStreamTest, TheTraceIndentsAtMostElevenLevels)
{
    PObject deep = Int(31337);
    // Puts the number at level 14, which would take 28 blanks if the indentation had no limit.
    for (int i = 0; i < 14; ++i) {
        deep = Array({deep});
    }
    const dvtest::StreamLogCapture log;
    Encode(deep);
    // 22 blanks after the blank that ends the time stamp.
    const std::string text = log.Text();
    EXPECT_NE(text.find(std::string(23, ' ') + "31337\n"), std::string::npos);
    // Needed besides the check above, because a search for 23 blanks would also match a line with
    // more of them.
    EXPECT_EQ(text.find(std::string(24, ' ') + "31337\n"), std::string::npos);
}

TEST(PStreamTest, AFailedSendLogsTheKeyPathOfTheFailingMember)
{
    dvtest::TempDir dir;
    PObject missing;
    missing.asBinary().path = dir / "no-such-file";
    missing.asBinary().length = 10;
    const PObject request = Map({{"a", Map({{"x", missing}})}, {"b", Int(1)}});

    const dvtest::StreamLogCapture log;
    PStream stream;
    int result = 0;
    const std::string wire = Encode(request, result, stream);
    // The wire stops right after the count of 10, with no file bytes, no member "b" and no closing
    // 40, so the receiver is left with an unfinished message.
    EXPECT_EQ(result, PStream::ERR_SYS);
    // The tag and the count went out before the file was found missing.
    EXPECT_EQ(ToHex(wire), ToHex(Hex("42 10 00 01 61 42 10 00 01 78 30 00 00 00 00 00 00 00 0a")));
    EXPECT_NE(log.Text().find("Error stack: a.x\n"), std::string::npos);
    ustring item = "stale";
    uint64_t sent = 1;
    uint64_t size = 1;
    stream.GetStatus(item, sent, size);
    // The key path is gone from the status even after a failed send; it survives only in the log.
    EXPECT_EQ(item, "");
}

} // namespace
