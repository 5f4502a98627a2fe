/*
 * Drives ContentStore directly on a temporary folder, with no server running. Content enters
 * either as a copy, from bytes or from a file, or by Measure followed by Adopt, which needs the
 * digest and size that Measure filled in. Both tests then compare the folder listing with the
 * expected digest names, so a duplicate or a leftover file fails them as surely as wrong bytes.
 * Open has to succeed before anything else, hence the fatal assertions on it.
 */
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"
#include "tests/testserver/content-server.h"
#include "testserver/content-store.h"

namespace {

using dvtest::FolderNames;

// One file per content, named by its MD4, whichever way it came; Find
// answers only for a digest the store holds, so no name reaches outside.
TEST(ContentStoreTest, OneFilePerContentFoundOnlyByItsDigest)
{
    dvtest::TempDir dir;
    ContentStore store;
    std::string error;
    ASSERT_EQ(store.Open(dir / "store", error), 0) << error;
    struct stat st {};
    ASSERT_EQ(stat((dir / "store").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: owner
    // only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The explicit length keeps the zero byte and what follows; without it the string would end
    // after 7 of the 15 bytes.
    const std::string bytes("with a \0 inside", 15);
    dvtest::WriteFile(dir / "source", bytes);
    ContentStore::Content given, taken;
    ASSERT_EQ(store.PutBytes(bytes, given, error), 0) << error;
    ASSERT_EQ(store.PutFile(dir / "source", taken, error), 0) << error;
    EXPECT_EQ(given.md4, dvtest::Md4Of(bytes));
    EXPECT_EQ(given.size, bytes.size());
    EXPECT_EQ(taken.md4, given.md4);
    EXPECT_EQ(FolderNames(dir / "store"), std::vector<std::string>{given.md4});
    EXPECT_EQ(store.Find(given.md4), dir / ("store/" + given.md4));
    EXPECT_EQ(dvtest::ReadFile(store.Find(given.md4)), bytes);

    // "../source" names a file that does exist beside the store, so a Find that merely joined
    // paths would return it.
    for (const std::string& name : {dvtest::Md4Of("other"), std::string("../source"), std::string(""),
                                    std::string("31D6CFE0D16AE931B73C59D7E0C089C0")}) {
        EXPECT_EQ(store.Find(name), "") << name;
    }
    EXPECT_EQ(store.PutFile(dir / "missing", taken, error), -1);
    EXPECT_EQ(error.rfind("cannot read " + (dir / "missing"), 0), 0u) << error;
    // The one file is the content put earlier.
    EXPECT_EQ(FolderNames(dir / "store").size(), 1u) << "nothing left of a failed put";
}

// A file of the server's own is measured in one read and taken over by its
// digest: it leaves its place, and the store holds it once.
TEST(ContentStoreTest, AMeasuredFileIsTakenOverUnderItsDigest)
{
    dvtest::TempDir dir;
    ContentStore store;
    std::string error;
    ASSERT_EQ(store.Open(dir / "store", error), 0) << error;
    const std::string bytes(3 << 20, 'x');
    // The second round adopts content the store already holds: the source must still disappear,
    // and the listing must stay at one name.
    for (const char* name : {"first", "second"}) {
        dvtest::WriteFile(dir / name, bytes);
        ContentStore::Content measured;
        ASSERT_EQ(ContentStore::Measure(dir / name, measured, error), 0) << error;
        EXPECT_EQ(measured.md4, dvtest::Md4Of(bytes));
        EXPECT_EQ(measured.size, bytes.size());
        ASSERT_EQ(store.Adopt(dir / name, measured, error), 0) << error;
        struct stat st {};
        EXPECT_NE(stat((dir / name).c_str(), &st), 0) << name << " was taken, not copied";
    }
    EXPECT_EQ(FolderNames(dir / "store"), std::vector<std::string>{dvtest::Md4Of(bytes)});
    EXPECT_EQ(dvtest::ReadFile(store.Find(dvtest::Md4Of(bytes))), bytes);

    ContentStore::Content missing;
    EXPECT_EQ(ContentStore::Measure(dir / "missing", missing, error), -1);
    EXPECT_EQ(error.rfind("cannot read " + (dir / "missing"), 0), 0u) << error;
    // This digest is not in the store yet, so an entry made despite the missing source would raise
    // the count to 2.
    EXPECT_EQ(store.Adopt(dir / "missing", ContentStore::Content{dvtest::Md4Of(""), 0}, error), -1);
    EXPECT_EQ(FolderNames(dir / "store").size(), 1u);
}

} // namespace
