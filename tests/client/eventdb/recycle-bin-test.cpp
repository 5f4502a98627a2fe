/*
 * Checks the life of recycle_bin_table's records: added directly or moved out of event_table,
 * listed and dropped by age, and looked up by hash. The database takes its time from TestClock(),
 * so a test sets g_now before a call to choose the time its records get. Results are read back by
 * Records() over a connection of its own, apart from the methods under test.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/client/eventdb/event-db-fixture.h"

namespace {

using namespace eventdbtest;

// Shared by all tests of the file and kept between them, which is why SetUp() puts it back to
// 1000.
time_t g_now = 1000;
time_t TestClock()
{
    return g_now;
}

class RecycleBin : public EventDbTest {
protected:
    void SetUp() override
    {
        EventDbTest::SetUp();
        g_now = 1000;
        db.setClock(TestClock);
    }
    Rows Records() const
    {
        // A NULL macHash reads as '<null>', so it can't pass for an empty one. The order by path
        // lets whole row lists be compared.
        return RawDb(DbPath()).Query("SELECT path, relPath, fileSize, fileCheckSum, ifnull(macHash, "
                                     "'<null>'), time FROM recycle_bin_table "
                                     "ORDER BY path");
    }
};

TEST_F(RecycleBin, AddingRecordsAndUniquePaths)
{
    ASSERT_EQ(db.addFileToRecycleBin("/f_1", "/docs/f", 10, "h1", "m1"), 0);
    // The bin path alone makes the clash, as every other value differs; the first record stays as
    // it was.
    EXPECT_EQ(db.addFileToRecycleBin("/f_1", "/docs/other", 20, "h2", ""), -1);
    EXPECT_EQ(Records(), (Rows{{"/f_1", "/docs/f", "10", "h1", "m1", "1000"}}));
}

TEST_F(RecycleBin, AFileRowMovesIntoTheBin)
{
    DBFileInfo f = FileRecord("/docs/f");
    f.fileSize = 33;
    f.fileCheckSum = "content";
    f.macHash = "mac";
    Put(f);
    const RawDb raw(DbPath());
    // A filter row for the same path, to show that the move clears it along with the event row.
    ASSERT_EQ(
        raw.Exec("INSERT INTO local_filter_table (isExist, fileType, filterType, syncID, maxSyncID, name, "
                 "fileCheckSum, fileModTime, path) VALUES (1, 0, 1, 0, 0, 'f', '', 0, '/docs/f')"),
        SQLITE_OK);
    g_now = 2000;
    ASSERT_EQ(db.dumpFileToRecycleBin("/f_1", "/docs/f"), 0);
    EXPECT_EQ(Records(), (Rows{{"/f_1", "/docs/f", "33", "content", "mac", "2000"}}));
    // Only the file's own row goes; the folders above it stay recorded.
    EXPECT_EQ(raw.Paths("event_table"), (std::vector<std::string>{"/", "/docs"}));
    EXPECT_TRUE(raw.Paths("local_filter_table").empty());
    // Nothing recorded: nothing to move, still a success.
    EXPECT_EQ(db.dumpFileToRecycleBin("/g_1", "/docs/none"), 0);
    EXPECT_EQ(Records().size(), 1u);
    EXPECT_EQ(db.dumpFileToRecycleBin("/root", "/"), -1);
}

TEST_F(RecycleBin, AFolderMovesWithItsFiles)
{
    Put(FolderRecord("/d"));
    Put(FolderRecord("/d/s"));
    DBFileInfo f = FileRecord("/d/s/f");
    f.fileCheckSum = "fh";
    Put(f);
    Put(FileRecord("/dd"));
    g_now = 3000;
    ASSERT_EQ(db.dumpDirToRecycleBin("/d_1", "/d"), 0);
    // A bin path is the new top plus what follows the old one: "/d/s/f" less "/d" gives
    // "/d_1/s/f". The inner folder "/d/s" gets no record, and "/dd" stays because it only shares
    // the letters of "/d".
    EXPECT_EQ(Records(),
              (Rows{{"/d_1", "/d", "0", "", "", "3000"}, {"/d_1/s/f", "/d/s/f", "5", "fh", "", "3000"}}));
    EXPECT_EQ(RawDb(DbPath()).Paths("event_table"), (std::vector<std::string>{"/", "/dd"}));
    std::set<FileEventDB::RotateRecord> rotate;
    ASSERT_EQ(db.getRotateList(3000, rotate), 0);
    // Two records carry the time 3000, but "/d_1/s/f" lies below "/d_1" and is not listed by
    // itself.
    ASSERT_EQ(rotate.size(), 1u);
    EXPECT_EQ(rotate.begin()->path, "/d_1");
    EXPECT_EQ(rotate.begin()->rel_path, "/d");
    // The same place in the bin again fails and changes nothing.
    Put(FileRecord("/d/again"));
    EXPECT_EQ(db.dumpDirToRecycleBin("/d_1", "/d"), -1);
    EXPECT_EQ(Records().size(), 2u);
    // "/d" is here again because putting "/d/again" recorded its parent too. Both rows must
    // outlast the failed move.
    EXPECT_EQ(RawDb(DbPath()).Paths("event_table"), (std::vector<std::string>{"/", "/d", "/d/again", "/dd"}));
    EXPECT_EQ(db.dumpDirToRecycleBin("/root", "/"), -1);
}

TEST_F(RecycleBin, RecordsRotateByTime)
{
    // Starts at 99 so that the 0 for an empty bin is seen to be written.
    uint32_t oldest = 99;
    ASSERT_EQ(db.getOldestRecyleTime(oldest), 0);
    EXPECT_EQ(oldest, 0u);
    g_now = 500;
    ASSERT_EQ(db.addFileToRecycleBin("/a", "/x/a", 1, "h", ""), 0);
    g_now = 501;
    ASSERT_EQ(db.addFileToRecycleBin("/b", "/x/b", 1, "h", ""), 0);
    ASSERT_EQ(db.addFileToRecycleBin("/b/inner", "/x/b/inner", 1, "h", ""), 0);
    ASSERT_EQ(db.getOldestRecyleTime(oldest), 0);
    EXPECT_EQ(oldest, 500u);
    std::set<FileEventDB::RotateRecord> rotate;
    // The limit is inclusive: a record of time 500 is listed for 500.
    ASSERT_EQ(db.getRotateList(500, rotate), 0);
    EXPECT_EQ(rotate.size(), 1u);
    ASSERT_EQ(db.getRotateList(501, rotate), 0);
    // Three records are old enough, but "/b/inner" is covered by "/b", which leaves "/a" and "/b".
    EXPECT_EQ(rotate.size(), 2u);
    EXPECT_FALSE(rotate.begin()->toString().empty());
    ASSERT_EQ(db.rmRotateRecords(500), 0);
    // Only "/a" of time 500 went; removal by age takes the same inclusive limit.
    EXPECT_EQ(Records().size(), 2u);
    ASSERT_EQ(db.rmRecycleByPath("/b/inner"), 0);
    EXPECT_EQ(Records().size(), 1u);
    ASSERT_EQ(db.resetRecycleBin(), 0);
    EXPECT_TRUE(Records().empty());
}

TEST_F(RecycleBin, LookupsByHashFindOnlyTheirOwnValue)
{
    DBFileInfo f = FileRecord("/photos/a.jpg");
    f.fileCheckSum = "0123456789abcdef0123456789abcdef";
    // The quote here and the % and _ in the hashes below would break or widen a lookup that pasted
    // its value into the SQL or matched it as a pattern.
    f.macHash = "mac'1";
    f.privilege.quil_acl.quil_acl_hash = "acl%";
    f.privilege.quil_acl.quil_acl = "acl text";
    f.privilege.share_priv.share_priv_hash = "sp_";
    f.privilege.share_priv.share_priv_deny_list = "bob";
    Put(f);
    ASSERT_EQ(db.addFileToRecycleBin("/a_1.jpg", "/old/a.jpg", 1, "fedcba", ""), 0);

    ustring path = "unchanged";
    // A lookup returns 1 when it finds a row and 0 when it finds none.
    EXPECT_EQ(db.getFilePathByHash("0123456789abcdef0123456789abcdef", path), 1);
    EXPECT_EQ(path, "/photos/a.jpg");
    EXPECT_EQ(db.getFilePathByHashFromRecycle("fedcba", path), 1);
    EXPECT_EQ(path, "/a_1.jpg");
    EXPECT_EQ(db.getMacAttributeByHash("mac'1", path), 1);
    EXPECT_EQ(path, "/photos/a.jpg");
    ustring acl;
    EXPECT_EQ(db.getQuilACLByHash("acl%", acl), 1);
    EXPECT_EQ(acl, "acl text");
    DBFileInfo share;
    EXPECT_EQ(db.getSharePrivilegeByHash("sp_", share), 1);
    EXPECT_EQ(share.privilege.share_priv.share_priv_deny_list, "bob");
    EXPECT_EQ(share.privilege.share_priv.share_priv_hash, "sp_");

    // Quotes and pattern characters neither fail nor match anything else.
    path = "unchanged";
    // As LIKE patterns several of these would hit: "mac_1" fits "mac'1", "acl_" fits "acl%" and
    // "sp%" fits "sp_". Compared as plain values, none does.
    for (const char* probe : {"' OR '1'='1", "%", "0123456789abcdef%", "mac_1", "acl_", "sp%"}) {
        EXPECT_EQ(db.getFilePathByHash(probe, path), 0) << probe;
        EXPECT_EQ(db.getFilePathByHashFromRecycle(probe, path), 0) << probe;
        EXPECT_EQ(db.getMacAttributeByHash(probe, path), 0) << probe;
        EXPECT_EQ(db.getQuilACLByHash(probe, acl), 0) << probe;
        EXPECT_EQ(db.getSharePrivilegeByHash(probe, share), 0) << probe;
    }
    // A lookup without a match leaves the caller's path as it was.
    EXPECT_EQ(path, "unchanged");
}

TEST_F(RecycleBin, LookupByHashSkipsRemovedRows)
{
    DBFileInfo f = FileRecord("/gone");
    f.fileCheckSum = "same";
    Put(f);
    // The row keeps its checksum and only isExist changes, so the lookup has to test that flag as
    // well as the hash.
    ASSERT_EQ(RawDb(DbPath()).Exec("UPDATE event_table SET isExist = 0 WHERE path = '/gone'"), SQLITE_OK);
    ustring path;
    EXPECT_EQ(db.getFilePathByHash("same", path), 0);
}

} // namespace
