/*
 * Checks how a menu command and its argument are turned into a request for the client, and how the
 * port to reach it is found. Session ids and ports are parsed from text, with 0 or an invalid port
 * as the answer to bad input. Paths are resolved where they exist and otherwise passed on byte for
 * byte. The last tests cover the list file that carries a selection of several files, which is
 * either written whole or not left behind at all.
 */
#include "iconoverlay/lib/order-request.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iconoverlay/lib/list-file.h"
#include "tests/support/temp-dir.h"

namespace {

using IconOverlay::UiPort;

TEST(OrderRequestTest, SessionIdsAreLeadingDigits)
{
    // Digits are read from the first character on, so "42abc" gives 42 while " 7" and "-3" give 0.
    // 18446744073709551615 is the largest 64-bit value; one more gives 0 and neither wraps nor
    // clamps.
    for (const auto& [text, id] :
         std::vector<std::pair<std::string, uint64_t>>{{"42", 42},
                                                       {"42abc", 42},
                                                       {"abc", 0},
                                                       {"", 0},
                                                       {" 7", 0},
                                                       {"-3", 0},
                                                       {"18446744073709551615", UINT64_MAX},
                                                       {"18446744073709551616", 0},
                                                       {"99999999999999999999999", 0}})
        EXPECT_EQ(IconOverlay::ParseSessionId(text), id) << text;
}

TEST(OrderRequestTest, OnlyARealPortIsUsed)
{
    struct Case {
        std::string conf;
        long long configured;
        bool valid;
    };
    // The port is in range, yet this text of 9013 bytes is refused and reports 0.
    const std::string padded = "ui_port=5000" + std::string(9000, ' ') + "\n";
    // A number that parses but is no port is still reported, so 70000 comes back with valid false;
    // text or an overflowing number gives 0. One line that is not a pair spoils the whole text,
    // even after a good port. The literal with the NUL is split because "\000" would be read as a
    // single escape, and its length of 13 keeps both zeros after the NUL but not the line feed.
    for (const Case& c : std::vector<Case>{{"ui_port=5000\n", 5000, true},
                                           {"# the client\nui_port = \"65535\"\nother=1\n", 65535, true},
                                           {"ui_port=1", 1, true},
                                           {"ui_port=text\n", 0, false},
                                           {"ui_port=0\n", 0, false},
                                           {"ui_port=-1\n", -1, false},
                                           {"ui_port=70000\n", 70000, false},
                                           {"ui_port=99999999999999999999\n", 0, false},
                                           {padded, 0, false},
                                           {"ui_port=5000\nnot a pair\n", 0, false},
                                           {std::string("ui_port=50\0"
                                                        "00\n",
                                                        13),
                                            0, false},
                                           {"", 0, false}}) {
        const UiPort port = IconOverlay::UiPortFromConf(c.conf);
        EXPECT_EQ(port.configured, c.configured) << c.conf.substr(0, 40);
        EXPECT_EQ(port.valid, c.valid) << c.conf.substr(0, 40);
    }
}

TEST(OrderRequestTest, OnlyARegularFileIsRead)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "client.conf", "ui_port=5000\n");
    EXPECT_EQ(IconOverlay::ReadUiPort(dir / "client.conf").configured, 5000);
    EXPECT_FALSE(IconOverlay::ReadUiPort(dir / "missing").valid);
    EXPECT_FALSE(IconOverlay::ReadUiPort(dir.path()).valid);
    // Opening a FIFO for reading normally blocks until a writer comes, and there is none here, so
    // a plain open would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(IconOverlay::ReadUiPort(dir / "fifo").valid);
}

TEST(OrderRequestTest, CommandsBecomeRequests)
{
    dvtest::TempDir dir;
    dvtest::WriteFile(dir / "target", "x");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    struct Case {
        std::string command;
        std::string argument;
        bool send;
        std::string action;
        std::string path;
    };
    // The path does not exist, so it cannot be resolved, and \xff\xfe is not valid UTF-8. It has
    // to arrive unchanged all the same.
    const std::string odd = "/no/such/-\r\t\xff\xfe name";
    // The link and the "./" both resolve to the plain target. "do_file_copy" is the one command
    // here whose action gains a prefix. The argument of 1 << 20 bytes shows that nothing is cut
    // off.
    for (const Case& c : std::vector<Case>{
             {"share_link", dir / "link", true, "share_link", dir / "target"},
             {"list_version", dir / "./target", true, "list_version", dir / "target"},
             {"do_file_copy", odd, true, "contextmenu_do_file_copy", odd},
             {"share_link", std::string(1 << 20, 'a'), true, "share_link", std::string(1 << 20, 'a')},
             {"bogus", "a", false, "", ""}}) {
        const IconOverlay::OrderRequest request = IconOverlay::MakeOrderRequest(c.command, c.argument);
        EXPECT_EQ(request.send, c.send) << c.command;
        if (!c.send)
            continue;
        EXPECT_EQ(request.message["action"].asString(), c.action.c_str());
        const ustring path = request.message["path"].asString();
        // Built with an explicit length, so the comparison covers all bytes of the path.
        EXPECT_EQ(std::string(path.c_str(), path.length()), c.path) << c.command;
    }
    // The limit lies between 65535 and 65536 bytes. It only sets a flag: the longer argument above
    // still has send true, so callers must check too_long themselves.
    EXPECT_FALSE(IconOverlay::MakeOrderRequest("share_link", std::string(65535, 'a')).too_long);
    EXPECT_TRUE(IconOverlay::MakeOrderRequest("share_link", std::string(65536, 'a')).too_long);
    const auto reload = IconOverlay::MakeOrderRequest("daemon_reload_session", "42abc");
    EXPECT_EQ(reload.message["session_id"].asUInt64(), 42u);
    EXPECT_FALSE(reload.message.hasMember("path"));
}

TEST(ListFileTest, TheSelectionIsCarriedByteForByte)
{
    dvtest::TempDir dir;
    const std::vector<std::string> files = {"/home/u/a b", "/home/u/-x\r\t", "/home/u/\xff\xfe",
                                            "/" + std::string(4000, 'p')};
    // The sync folder goes on the first line and then one file per line, in the order given. The
    // path of the new file is returned through the last argument.
    std::string path;
    ASSERT_EQ(IconOverlay::WriteListFile(dir.path(), "/home/u/S/", files, path), 0);
    // A find that starts and ends at position 0 is a prefix test. The equal length below shows
    // that the six X characters were replaced one for one.
    EXPECT_EQ(path.rfind(dir / "quildfvl_", 0), 0u);
    EXPECT_EQ(path.size(), (dir / "quildfvl_XXXXXX").size());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read the list, since it names the user's files.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string expected = "/home/u/S/\n";
    for (const std::string& file : files)
        expected += file + "\n";
    EXPECT_EQ(dvtest::ReadFile(path), expected);
}

TEST(ListFileTest, ALineFeedOrAFailedWriteLeavesNothing)
{
    dvtest::TempDir dir;
    std::string path;
    // A line feed ends an entry, so "/b\n/etc/passwd" would read back as two files. The whole list
    // is refused, not just that name, and the folder line obeys the same rule.
    EXPECT_EQ(IconOverlay::WriteListFile(dir.path(), "/home/u/S/", {"/a", "/b\n/etc/passwd"}, path), -1);
    EXPECT_EQ(IconOverlay::WriteListFile(dir.path(), "/home/u/S\n/", {"/a"}, path), -1);
    EXPECT_EQ(IconOverlay::WriteListFile(dir / "missing", "/home/u/S/", {"/a"}, path), -1);
    // The same string went through the three failed calls, so none of them may hand out the name
    // of a file that is not there.
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(dvtest::FolderNames(dir.path()).empty());
}

} // namespace
