/*
 * Checks that a File object keeps a stat snapshot of its path, taken on construction and renewed
 * by its own changing calls. Changes made behind its back show up after an explicit Stat(). The
 * tests also cover folder creation and the static helpers for temporary files and names, with a
 * fresh temporary folder for each test.
 */
#include "lib/fs/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp-dir.h"

namespace {

TEST(File, StatsOnConstructionAndAfterEveryChange)
{
    dvtest::TempDir tmp;
    dvtest::WriteFile(tmp / "f", "abc");
    File file(tmp / "f");
    EXPECT_TRUE(file.Exists());
    EXPECT_TRUE(file.IsFile());
    EXPECT_FALSE(file.IsDirectory());
    EXPECT_EQ(file.GetSize(), 3u);
    EXPECT_EQ(file.GetUid(), ::getuid());
    EXPECT_TRUE(S_ISREG(file.GetMode()));

    // No Stat() call stands between the setter and the getter, so the setter itself must renew the
    // snapshot.
    EXPECT_TRUE(file.SetLastModifiedTime(1000000));
    EXPECT_EQ(file.GetLastModifiedTime(), 1000000u);

    EXPECT_TRUE(file.Rename(tmp / "g"));
    EXPECT_EQ(file.GetPath().str(), tmp / "g");
    EXPECT_TRUE(file.Exists());
    EXPECT_FALSE(File(tmp / "f").Exists());
    // A failed rename must leave the object on its old path, or later calls would act on a file
    // that does not exist.
    EXPECT_FALSE(file.Rename(tmp / "no/such/dir/g"));
    EXPECT_EQ(file.GetPath().str(), tmp / "g");

    EXPECT_TRUE(file.Delete());
    EXPECT_FALSE(file.Exists());
    EXPECT_FALSE(File("").Stat());
}

TEST(File, MakeDirCreatesParentsAndReportsWhatIsThere)
{
    dvtest::TempDir tmp;
    File dir(tmp / "a/b/c");
    EXPECT_FALSE(dir.Exists());
    EXPECT_TRUE(dir.MakeDir());
    EXPECT_TRUE(dir.IsDirectory());
    dvtest::WriteFile(tmp / "plain", "");
    // The name exists but is no folder, so MakeDir must not report success.
    EXPECT_FALSE(File(tmp / "plain").MakeDir());
}

TEST(File, EqualityComparesTheStat)
{
    dvtest::TempDir tmp;
    dvtest::WriteFile(tmp / "f", "abc");
    File a(tmp / "f");
    File b(tmp / "f");
    EXPECT_TRUE(a == b);
    dvtest::WriteFile(tmp / "f", "abcd");
    // Only b is read again: it now holds size 4 while a still holds 3, which makes them differ.
    b.Stat();
    EXPECT_TRUE(a != b);
}

TEST(File, TemporaryFilesAndPaths)
{
    dvtest::TempDir tmp;
    const File made = File::CreateTempFile(tmp.path());
    EXPECT_TRUE(made.Exists());
    EXPECT_EQ(made.GetSize(), 0u);
    EXPECT_EQ(made.GetPath().substr(0, tmp.path().size()).str(), tmp.path());

    const File failed = File::CreateTempFile(tmp / "missing");
    EXPECT_TRUE(failed.GetPath().empty());
    EXPECT_FALSE(failed.Exists());

    const ustring bare = File::CreateTempFilePath("");
    // An empty folder gives a slash plus an eight-character name, nine in all.
    EXPECT_EQ(bare.length(), 9u);
    EXPECT_EQ(bare[0], '/');
    EXPECT_NE(File::CreateTempFilePath(tmp.path()), File::CreateTempFilePath(tmp.path()));
}

} // namespace
