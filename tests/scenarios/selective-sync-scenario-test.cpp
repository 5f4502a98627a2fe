// The selective-sync dialog's filter file as the real daemon takes it: the
// choices of the settings form written by its own writer, the daemon told
// to reload, and the server's changes and the local ones then kept out.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/sync-scenario.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/selective_sync/session-filter-file.h"

namespace {

using dvtest::Side;
using dvtest::SyncScenario;

constexpr Side L = Side::Local;
constexpr Side S = Side::Server;

TEST(SelectiveSyncScenario, TheDialogsChoicesKeepAFolderAndFilesOutOnceTheDaemonReloads)
{
    SyncScenario s;
    s.Write(S, "/photos/before.jpg", "before");
    s.Write(S, "/docs/a.txt", "a");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());

    // Unchecking /photos, adding "*.iso" and "temp*" and a size of 1 MB in
    // the dialog, over the package's empty default.
    const dvtest::TempDir root;
    ASSERT_EQ(::mkdir((root / "Driftvale.app").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root / "Driftvale.app/conf").c_str(), 0700), 0);
    dvtest::WriteFile(root / "Driftvale.app/conf/blacklist.filter", "[Version]\nmajor = 1\nminor = 1\n");
    SessionFilterFile file(QString::fromStdString(root.path()), 1);
    ASSERT_EQ(file.Load(), 0);
    FilterChoices chosen;
    chosen.excluded_folders = {ustring("/photos")};
    chosen.patterns = {"*.iso", "temp*"};
    chosen.max_file_size_mb = 1;
    ASSERT_EQ(file.Save(chosen), 0);
    const size_t logged = s.DaemonLogText().size();
    ASSERT_TRUE(s.SetBlackList(dvtest::ReadFile(file.sessionFilterPath().toStdString())));
    EXPECT_NE(s.DaemonLogText().find(R"("do_reload_filter": 1)", logged), std::string::npos)
        << s.DaemonLogText().substr(logged);

    s.Write(S, "/photos/after.jpg", "not for this computer");
    s.Write(S, "/docs/after.txt", "for this computer");
    s.Write(S, "/docs/disc.iso", "an image");
    s.Write(S, "/docs/temp-notes.txt", "scratch");
    s.Write(S, "/docs/large.bin", std::string(2 << 20, 'x'));
    s.Write(L, "/photos/mine.jpg", "stays here");
    s.Write(L, "/docs/mine.txt", "goes up");
    ASSERT_TRUE(s.Settle());

    const dvtest::Tree local = s.LocalTree();
    EXPECT_EQ(s.LocalBytes("/docs/after.txt"), "for this computer");
    EXPECT_EQ(s.LocalBytes("/photos/before.jpg"), "before");
    for (const char* path :
         {"/photos/after.jpg", "/docs/disc.iso", "/docs/temp-notes.txt", "/docs/large.bin"})
        EXPECT_FALSE(local.count(path)) << path;
    const dvtest::Tree server = s.ServerTree();
    EXPECT_EQ(s.ServerBytes("/docs/mine.txt"), "goes up");
    EXPECT_FALSE(server.count("/photos/mine.jpg"));
    EXPECT_TRUE(server.count("/photos/after.jpg"));
}

} // namespace
