/*
 * Drives DoContextMenuFileCopy with real list files in a temporary folder and checks which calls
 * reach a session bus. main creates that bus, lends it to the tests through g_bus and starts the
 * Qt application after it. Calls pile up on the one bus for the whole run, so a test first takes
 * the current count and then waits for one more. The last test gets to the same copy through an
 * IPC request to a MessageHandler.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "lib/ipc/ipc-sender.h"
#include "tests/support/private-session-bus.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/daemon/internal/context-menu-copy.h"
#include "ui-client/ui-client2/daemon/message-handler.h"

namespace {

using dvtest::ReadFile;
using dvtest::RealPath;
using dvtest::TempDir;
using dvtest::WriteFile;

// Borrowed from main, which owns the bus; it stays null when the tests are merely listed.
dvtest::PrivateSessionBus* g_bus = nullptr;

// lstat looks at the link itself, so a symlink counts as present whatever its target is.
bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The extension's list folder, and a place outside it.
class ContextMenuCopyTest : public ::testing::Test {
protected:
    // Set as it is reached, through a link when $TMPDIR has one.
    ContextMenuCopyTest() { SetContextMenuListFolder(lists.path()); }
    // The folder setting is global and outlives the fixture, so it must not keep naming this
    // test's temporary folder.
    ~ContextMenuCopyTest() override { SetContextMenuListFolder("/tmp"); }

    TempDir lists;
    TempDir elsewhere;
    const std::string folder = RealPath(lists.path());
};

TEST_F(ContextMenuCopyTest, AProperListIsDeletedAndBecomesOneCallWithEncodedURIs)
{
    const size_t before = g_bus->Calls().size();
    const std::string list = folder + "/quildfvl_abc123";
    WriteFile(list, "/home/u/dest dir\n/home/u/a b.txt\n\n/home/u/c\xc3\xa9\n");
    EXPECT_EQ(DoContextMenuFileCopy(ustring(list)), 0);
    EXPECT_FALSE(Exists(list));
    const std::vector<std::string> calls = g_bus->WaitForCalls(before + 1);
    ASSERT_EQ(calls.size(), before + 1);
    // The first line is the destination and leads the call, the blank line is dropped, and the two
    // UTF-8 bytes of the accented letter become %C3%A9.
    EXPECT_EQ(calls.back(), "file:///home/u/dest%20dir\tfile:///home/u/a%20b.txt\tfile:///home/u/c%C3%A9");
}

TEST_F(ContextMenuCopyTest, WhatIsNoListOfTheExtensionIsLeftAloneAndNothingIsCalled)
{
    const size_t before = g_bus->Calls().size();
    const std::string proper = "/home/u/dest\n/home/u/a\n";
    WriteFile(elsewhere / "quildfvl_out", proper);
    WriteFile(folder + "/quildfvl_target", proper);
    ASSERT_EQ(symlink((elsewhere / "quildfvl_out").c_str(), (folder + "/quildfvl_link").c_str()), 0);
    ASSERT_EQ(mkdir((folder + "/quildfvl_dir").c_str(), 0700), 0);
    // The explicit length keeps the zero byte, where a plain literal would stop; 10 bytes reach as
    // far as \xfe and leave the last line feed out.
    WriteFile(folder + "/quildfvl_binary", std::string("\x01\xff\x00\x02/x\n/y\xfe\n", 10));
    WriteFile(folder + "/quildfvl_dest_only", "/home/u/dest\n");
    WriteFile(folder + "/quildfvl_empty", "");
    WriteFile(folder + "/quildfvl_relative", "dest\nsource\n");
    struct Case {
        const char* what;
        std::string path;
    } cases[] = {
        {"outside the folder", elsewhere / "quildfvl_out"},
        {"through dot-dot",
         folder + "/../" + elsewhere.path().substr(elsewhere.path().rfind('/') + 1) + "/quildfvl_out"},
        {"a link in the folder", folder + "/quildfvl_link"},
        {"a folder", folder + "/quildfvl_dir"},
        {"binary bytes", folder + "/quildfvl_binary"},
        {"destination only", folder + "/quildfvl_dest_only"},
        {"empty", folder + "/quildfvl_empty"},
        {"relative paths", folder + "/quildfvl_relative"},
        {"missing", folder + "/quildfvl_missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DoContextMenuFileCopy(ustring(c.path)), -1);
        // A refused path must still be there afterwards. Wrapping what in std::string makes this
        // compare text and not pointers.
        EXPECT_EQ(Exists(c.path), std::string(c.what) != "missing");
    }
    EXPECT_EQ(ReadFile(elsewhere / "quildfvl_out"), proper);
    // A proper list after them: calls on one connection arrive in order, so
    // it is the only one when the others placed none.
    EXPECT_EQ(DoContextMenuFileCopy(ustring(folder + "/quildfvl_target")), 0);
    const std::vector<std::string> calls = g_bus->WaitForCalls(before + 1);
    EXPECT_EQ(calls.size(), before + 1);
}

TEST_F(ContextMenuCopyTest, OrderHandlersRequestAtTheNoticePortPlacesTheCopy)
{
    const size_t before = g_bus->Calls().size();
    // The pid spreads concurrent runs over ports 31000 to 32996 in steps of 4: pid 1234 gives
    // 31000 + 234 * 4 = 31936.
    MessageHandler notices(31000 + (getpid() % 500) * 4);
    ASSERT_EQ(notices.start(), 0);
    const std::string list = folder + "/quildfvl_order";
    WriteFile(list, "/home/u/dest\n/home/u/a\n");
    PObject request;
    request["action"] = "contextmenu_do_file_copy";
    request["path"] = list;
    IPCSender sender;
    ASSERT_EQ(sender.connect(notices.getControlPort()), 0);
    ASSERT_EQ(sender.send(request), 0);
    sender.close();
    const std::vector<std::string> calls = g_bus->WaitForCalls(before + 1);
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), "file:///home/u/dest\tfile:///home/u/a");
    EXPECT_FALSE(Exists(list));
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no bus.
    std::unique_ptr<dvtest::PrivateSessionBus> bus;
    // InitGoogleTest has to run first, since it is what sets this flag from the command line.
    if (!::testing::GTEST_FLAG(list_tests))
        bus = std::make_unique<dvtest::PrivateSessionBus>();
    g_bus = bus.get();
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
