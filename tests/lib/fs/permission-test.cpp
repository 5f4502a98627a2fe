/*
 * Checks how the file calls report refusals by the kernel, which root would not meet. Root builds
 * a tree with restricted modes, then each call runs through fstest::RunAsNobody, which hands its
 * result back as text. Afterwards the test body, still root, looks at the tree to see that the
 * refused calls changed nothing. Without root the tests are skipped.
 */
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/fs/file.h"
#include "lib/fs/fs.h"
#include "tests/lib/fs/child-process.h"
#include "tests/support/temp-dir.h"

namespace {

// A tree owned by root that nobody may walk but only partly read or change:
//   open/          0755  (readable, not writable for nobody)
//   open/secret    0600  a file nobody cannot read
//   locked/        0711  can be passed through but not listed
//   locked/inner   a file
class AsNobody : public testing::Test {
protected:
    void SetUp() override
    {
        if (::getuid() != 0)
            GTEST_SKIP() << "needs root to make a tree another user cannot change";
        // The temporary folder itself must be open to others, or every call would fail at the
        // first step for the wrong reason.
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((tmp / "open").c_str(), 0755), 0);
        dvtest::WriteFile(tmp / "open/secret", "s");
        ASSERT_EQ(::chmod((tmp / "open/secret").c_str(), 0600), 0);
        ASSERT_EQ(::mkdir((tmp / "locked").c_str(), 0711), 0);
        dvtest::WriteFile(tmp / "locked/inner", "i");
    }

    dvtest::TempDir tmp;
};

std::string Str(int r)
{
    return std::to_string(r);
}

TEST_F(AsNobody, RemovingAFolderThatCannotBeOpenedIsAnError)
{
    // Removal has to list the folder first, and 0711 gives others no read permission. The call
    // must report this instead of treating the folder as empty.
    EXPECT_EQ(fstest::RunAsNobody([&] { return Str(FSRemove(tmp / "locked")); }), "-3");
    EXPECT_EQ(dvtest::ReadFile(tmp / "locked/inner"), "i");
    // Deleting a file takes write permission on its folder, not on the file; "open" is 0755 and
    // owned by root.
    EXPECT_EQ(fstest::RunAsNobody([&] { return Str(FSRemove(tmp / "open/secret")); }), "-3");
}

TEST_F(AsNobody, AccessTestsSeeTheRefusal)
{
    const std::string out = fstest::RunAsNobody([&] {
        const File secret(tmp / "open/secret");
        // A missing file counts as readable and writable, so a true answer from CanRead or
        // CanWrite does not show that the file exists.
        const File missing(tmp / "open/missing");
        std::string r;
        r += isFileLocked(tmp / "open/secret", R_OK) ? "locked " : "free ";
        r += secret.CanRead() ? "r" : "-";
        r += secret.CanWrite() ? "w" : "-";
        r += secret.CanReadAndWrite() ? "rw " : "-- ";
        r += missing.CanRead() && missing.CanWrite() ? "missing-allowed" : "missing-refused";
        return r;
    });
    // "locked", then one dash each for read and write and two for both together, then the answer
    // for the missing file.
    EXPECT_EQ(out, "locked ---- missing-allowed");
}

TEST_F(AsNobody, CreatingCopyingAndListingAreRefused)
{
    EXPECT_EQ(fstest::RunAsNobody([&] { return Str(FSMKDir(tmp / "open/new", false)); }), "-2");
    EXPECT_EQ(fstest::RunAsNobody([&] { return Str(FSMKDir(tmp / "open/new/deeper", true)); }), "-2");
    EXPECT_EQ(fstest::RunAsNobody([&] { return Str(FSCopy(tmp / "open/secret", tmp / "copy")); }), "-1");
    // Whatever the source allows, the target folder "open" grants nobody no write permission, so
    // no new file can be made there.
    EXPECT_EQ(fstest::RunAsNobody([&] { return Str(FSCopy(tmp / "locked/inner", tmp / "open/copy")); }),
              "-1");
    EXPECT_EQ(fstest::RunAsNobody([&] {
                  DIR_HANDLE dh;
                  return Str(FSOpenDir(tmp / "locked", 0, dh));
              }),
              "-1");
    // Renaming changes the folder's entries, so it is refused for the same reason as deleting.
    EXPECT_EQ(fstest::RunAsNobody([&] { return Str(FSRename(tmp / "open/secret", tmp / "open/taken")); }),
              "-3");
    EXPECT_EQ(fstest::ListFolder(tmp.path()), "locked open");
    EXPECT_EQ(fstest::ListFolder(tmp / "open"), "secret");
}

} // namespace
