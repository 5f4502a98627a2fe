#include "iconoverlay/lib/context-menu-item.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/util/home-dir.h"
#include "tests/support/emblem-home.h"
#include "tests/support/temp-dir.h"

namespace {

using dvtest::EmblemHome;
using IconOverlay::ContextMenuItem_FilterFolder;

// The list files in the temporary folder; other programs' files come and go.
std::vector<std::string> ListFiles()
{
    std::vector<std::string> names;
    for (const std::string& name : dvtest::FolderNames(IconOverlay::GetTempFolder())) {
        if (name.rfind("quildfvl_", 0) == 0)
            names.push_back(name);
    }
    return names;
}

// What an action does to a black list it cannot use: nothing is written
// and order-handler is not started (this home has none, so a start would
// show only in syslog).
TEST(ContextMenuItemTest, AnUnusableBlackListIsLeftAlone)
{
    dvtest::TempDir home;
    HomePathOverride override_home(home.path());
    const std::string list = home.path() + "/.Driftvale/data/session/4/conf/blacklist.filter";
    EmblemHome::MakeFolders(home.path() + "/.Driftvale/data/session/4/conf");
    const std::string huge = "[Version]\nmajor = 1\nminor = 0\n[Common]\nblack_dir_prefix = \"/" +
                             std::string(10 << 20, 'x') + "\n";
    for (const std::string& bytes :
         {std::string("garbage\n\x01\xff"), huge,
          std::string("[Version]\nmajor = 1\nminor = 0\n[Common]\nnew_key = \"/a\"\n")}) {
        dvtest::WriteFile(list, bytes);
        for (const auto action :
             {IconOverlay::ACTION_ADD_FILTER_RULE, IconOverlay::ACTION_REMOVE_FILTER_RULE}) {
            ContextMenuItem_FilterFolder item("Stop syncing this folder", "NautilusDriftvale::FilterFolder",
                                              "");
            item.action = action;
            item.sessionId = 4;
            item.paths = {"/a"};
            EXPECT_EQ(item.Execute(), -1);
            EXPECT_EQ(dvtest::ReadFile(list), bytes);
        }
    }
    // An item whose action was never set changes nothing either.
    dvtest::WriteFile(list, "[Version]\nmajor = 1\nminor = 0\n");
    ContextMenuItem_FilterFolder unknown("", "NautilusDriftvale::FilterFolder", "");
    unknown.sessionId = 4;
    unknown.paths = {"/a"};
    EXPECT_EQ(unknown.Execute(), -1);
    EXPECT_EQ(dvtest::ReadFile(list), "[Version]\nmajor = 1\nminor = 0\n");
    EXPECT_EQ(dvtest::FolderNames(home.path() + "/.Driftvale/data/session/4/conf"),
              std::vector<std::string>{"blacklist.filter"});
}

TEST(ContextMenuItemTest, ACopyOfANameWithALineFeedIsRefused)
{
    dvtest::TempDir home;
    HomePathOverride override_home(home.path());
    const auto before = ListFiles();
    IconOverlay::ContextMenuItem_SendToDriftvale item("Copy to... \"S\"",
                                                      "NautilusDriftvale::SendToDriftvale_1", "");
    item.session_path = "/home/u/S/";
    item.files = {"/home/u/a", "/home/u/b\n/home/u/.ssh/id_rsa"};
    EXPECT_EQ(item.Execute(), -1);
    EXPECT_EQ(ListFiles(), before);
}

} // namespace
