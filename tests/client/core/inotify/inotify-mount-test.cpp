// The watch tree across mount points: a tmpfs mounted below a root, in a
// private mount namespace that main enters before any thread exists. Where
// the namespace or the mount is refused, the tests are skipped; the
// synthetic unmount record covers the rest.

#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "client/core/inotify/inotify.h"
#include "tests/support/log-capture.h"
#include "tests/support/private-mounts.h"
#include "tests/support/temp-dir.h"

namespace {

// Set once by main before the tests run; SetUp() skips each test while it is false.
bool g_private_mounts = false;

class INotifyMountTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_private_mounts)
            GTEST_SKIP() << "no private mount namespace here";
        std::filesystem::create_directories(root / "mnt");
        if (mount("none", (root / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0)
            GTEST_SKIP() << "mounting a tmpfs is refused here";
        // Set only once the mount stands, because TearDown() also runs after a skip and must not
        // unmount what was never mounted.
        mounted = true;
        // Made after the mount, so it lies on the tmpfs, while plain lies on the root's own
        // device.
        std::filesystem::create_directories(root / "mnt/below");
        std::filesystem::create_directories(root / "plain");
    }
    void TearDown() override
    {
        // Detaching works even while the mount is in use, and it happens before the root folder is
        // destroyed.
        if (mounted)
            umount2((root / "mnt").c_str(), MNT_DETACH);
    }

    dvtest::LogCapture log{"detector_debug=7\n"};
    dvtest::TempDir root;
    bool mounted = false;
};

TEST_F(INotifyMountTest, AMountPointBelowARootStaysUnwatched)
{
    INotify tree(0x2FCC);
    ASSERT_GE(tree.Add(root.path()), 0);
    EXPECT_EQ(tree.WatchCount(), 2u) << "the root and plain";
    EXPECT_TRUE(log.Has((root / "mnt") + " is not on the same device"));
}

TEST_F(INotifyMountTest, AMountedRootReportsItsUnmount)
{
    INotify tree(0x2FCC);
    tree.SetTimeout(timeval{0, 200000});
    const int id = tree.Add(root / "mnt");
    ASSERT_GE(id, 0);
    // The mounted folder and below, both on the tmpfs.
    EXPECT_EQ(tree.WatchCount(), 2u);
    // An ordinary unmount succeeds because inotify watches do not keep a file system busy.
    ASSERT_EQ(umount2((root / "mnt").c_str(), 0), 0);
    mounted = false;
    bool unmounted = false;
    INotifyEvent event;
    // Other records may come first, such as the one for below. With 200 ms for each read, 50
    // rounds wait about 10 seconds at most.
    for (int i = 0; i < 50 && !unmounted; ++i)
        unmounted = tree.ReadEvent(event) == 1 && (event.GetMask() & IN_UNMOUNT) != 0 &&
                    event.GetRoot() == id && event.GetEventPath() == "/";
    EXPECT_TRUE(unmounted);
}

} // namespace

int main(int argc, char** argv)
{
    g_private_mounts = dvtest::EnterPrivateMounts();
    if (!g_private_mounts)
        std::fprintf(stderr, "no private mount namespace: mount tests are skipped\n");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
