/*
 * Runs writes to a FileEventDB inside FileEventDB::Batch and reads the database file through
 * RawDb, a second connection that sees committed rows only. The tests hold a batch to all or
 * nothing: its rows, and the signature files that go with them, arrive at commit() or not at all.
 * One failed write, or an inner batch left without a commit, spoils the whole outer batch. The
 * last test leaves batches aside and reopens a database object on another file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/eventdb/event-db-fixture.h"

namespace {

using namespace eventdbtest;

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Every row of event_table, every column.
Rows Table(const std::string& path)
{
    // Ordering by path lets two files be compared row by row. The id column is compared too, so
    // both runs must hand out the same ids.
    return RawDb(path).Query("SELECT * FROM event_table ORDER BY path");
}

// Inside these tests the plain name Batch means this fixture, so the database's class has to be
// written FileEventDB::Batch.
class Batch : public EventDbTest {
protected:
    // A file record whose signature is a fresh file.
    DBFileInfo WithSignature(const std::string& path, uint64_t max_id)
    {
        DBFileInfo e = FileRecord(path, max_id, max_id);
        e.signaturePath = dir / ("sig" + std::to_string(max_id));
        dvtest::WriteFile(e.signaturePath.str(), "signature " + std::to_string(max_id));
        return e;
    }
    std::string StorePathOf(const std::string& path) const
    {
        char name[32];
        FileEventDB::path_convert(
            std::stoull(RawDb(DbPath()).One("SELECT id FROM event_table WHERE path = ?1", {path})), name);
        return SignPath() + "/" + name;
    }
};

// Writes whose order matters to the ancestors' maxSyncID: a folder raised by
// its children, then overwritten by its own record with a lower value, then
// raised again; a read and a rename between them. Run one by one and in one
// batch, they must leave the same rows.
TEST_F(Batch, LeavesTheRowsThatSingleWritesLeave)
{
    // f1 raises /a/b and /a to 100 and f2's 90 lowers neither. The folder's own record then sets
    // /a/b to 50, while /a keeps 100.
    const std::vector<std::function<void(FileEventDB&)>> steps{
        [](FileEventDB& d) { EXPECT_EQ(d.setEventInfo(FileRecord("/a/b/c/f1", 10, 100)), 0); },
        [](FileEventDB& d) { EXPECT_EQ(d.setEventInfo(FileRecord("/a/b/c/f2", 11, 90)), 0); },
        [](FileEventDB& d) { EXPECT_EQ(d.setEventInfo(FolderRecord("/a/b", 12, 50)), 0); },
        [](FileEventDB& d) {
            DBFileInfo read;
            EXPECT_EQ(d.getEventInfo("/a/b", read), 1);
            EXPECT_EQ(read.maxSyncID, 50u) << "the folder's own record overwrote its children's raise";
            EXPECT_EQ(d.getEventInfo("/a", read), 1);
            EXPECT_EQ(read.maxSyncID, 100u) << "a read inside the batch sees the raise";
        },
        [](FileEventDB& d) { EXPECT_EQ(d.setEventInfo(FileRecord("/a/b/c/f3", 13, 70)), 0); },
        [](FileEventDB& d) { EXPECT_EQ(d.setEventInfo(FileRecord("/a/x/f4", 14, 120)), 0); },
        [](FileEventDB& d) { EXPECT_EQ(d.renameLocalEventInfo("/a/x", "/a/y", 15, 130), 0); },
        [](FileEventDB& d) { EXPECT_EQ(d.setEventInfo(FileRecord("/a/y/f5", 16, 125)), 0); },
        [](FileEventDB& d) { EXPECT_EQ(d.setEventInfo(FileRecord("/g/f6", 17, 5)), 0); },
    };
    for (const auto& step : steps)
        step(db);
    const Rows singly = Table(DbPath());

    FileEventDB batched;
    ASSERT_EQ(batched.initialize(dir / "batched.sqlite"), 0);
    {
        FileEventDB::Batch batch(batched);
        for (const auto& step : steps)
            step(batched);
        EXPECT_EQ(Table(dir / "batched.sqlite"), Rows{}) << "nothing is in the file before the commit";
        EXPECT_EQ(batch.commit(), 0);
        EXPECT_EQ(batch.commit(), -1) << "a batch commits once";
    }
    EXPECT_EQ(Table(dir / "batched.sqlite"), singly);
}

TEST_F(Batch, AFailedWriteRollsTheWholeBatchBack)
{
    Put(FileRecord("/kept", 1, 1));
    Put(FileRecord("/taken", 2, 2));
    const Rows before = Table(DbPath());
    const DBFileInfo signed_record = WithSignature("/new", 3);
    {
        FileEventDB::Batch batch(db);
        EXPECT_EQ(db.setEventInfo(signed_record), 0);
        // This failure marks the batch as failed. Valid writes after it must be refused too, or
        // half of the batch could reach the file.
        EXPECT_EQ(db.renameLocalEventInfo("/kept", "/taken", 4, 4), -1) << "the new path is taken";
        EXPECT_EQ(db.setEventInfo(FileRecord("/later", 5, 5)), -1) << "a failed batch takes no more writes";
        EXPECT_EQ(db.updateEventRecordLocalMtime("/kept", 77), -1);
        DBFileInfo read;
        EXPECT_EQ(db.getEventInfo("/kept", read), 1) << "reads still work";
        EXPECT_EQ(batch.commit(), -1);
    }
    EXPECT_EQ(Table(DbPath()), before);
    EXPECT_TRUE(Exists(signed_record.signaturePath.str()))
        << "the signature of a rolled-back record stays put";
    // The store folder is absent until a signature enters it, so finding none shows that nothing
    // was moved.
    EXPECT_FALSE(Exists(SignPath()));

    // The next batch starts clean.
    FileEventDB::Batch again(db);
    EXPECT_EQ(db.setEventInfo(signed_record), 0);
    EXPECT_EQ(again.commit(), 0);
    EXPECT_FALSE(Exists(signed_record.signaturePath.str()));
    EXPECT_EQ(dvtest::ReadFile(StorePathOf("/new")), "signature 3");
}

TEST_F(Batch, SignaturesEnterTheStoreAtTheCommit)
{
    // Two writes to one path, each with its own file, sig1 and sig2, leave one row and so one
    // place in the store.
    const DBFileInfo first = WithSignature("/d/f", 1);
    const DBFileInfo second = WithSignature("/d/f", 2);
    FileEventDB::Batch batch(db);
    EXPECT_EQ(db.setEventInfo(first), 0);
    EXPECT_EQ(db.setEventInfo(second), 0);
    EXPECT_TRUE(Exists(first.signaturePath.str()));
    EXPECT_EQ(batch.commit(), 0);
    EXPECT_EQ(dvtest::ReadFile(StorePathOf("/d/f")), "signature 2") << "the later record's signature wins";
    EXPECT_FALSE(Exists(second.signaturePath.str()));
}

TEST_F(Batch, InnerBatchesJoinTheOuterOne)
{
    {
        FileEventDB::Batch outer(db);
        {
            FileEventDB::Batch inner(db);
            EXPECT_EQ(db.setEventInfo(FileRecord("/in/f", 1, 1)), 0);
            EXPECT_EQ(inner.commit(), 0);
        }
        EXPECT_EQ(Table(DbPath()), Rows{}) << "an inner commit only joins";
        EXPECT_EQ(db.setEventInfo(FileRecord("/out/f", 2, 2)), 0);
        EXPECT_EQ(outer.commit(), 0);
    }
    // Two files were written, yet there are five rows: missing parents, up to "/", get rows of
    // their own.
    EXPECT_EQ(RawDb(DbPath()).Paths("event_table"),
              (std::vector<std::string>{"/", "/in", "/in/f", "/out", "/out/f"}));

    const Rows before = Table(DbPath());
    {
        FileEventDB::Batch outer(db);
        EXPECT_EQ(db.setEventInfo(FileRecord("/lost/f", 3, 3)), 0);
        {
            // Left without a commit, as an early return leaves it.
            FileEventDB::Batch inner(db);
            // The removal itself succeeds. It is the missing inner commit that makes the outer
            // commit fail and drops /lost/f as well.
            EXPECT_EQ(db.commitRemove("/in"), 0);
        }
        EXPECT_EQ(outer.commit(), -1);
    }
    EXPECT_EQ(Table(DbPath()), before);
}

TEST_F(Batch, OtherThreadsWaitForTheBatch)
{
    std::atomic<bool> committed{false};
    // Declared outside the block because the join has to come after the batch ends. Joined inside
    // it, this thread would wait for a writer that is itself waiting for the batch.
    std::thread other;
    {
        FileEventDB::Batch batch(db);
        EXPECT_EQ(db.setEventInfo(FileRecord("/mine", 1, 1)), 0);
        // The sleep after this gives the new thread time to reach its write while the batch is
        // still open.
        other = std::thread([&] {
            EXPECT_EQ(db.setEventInfo(FileRecord("/theirs", 2, 2)), 0);
            EXPECT_TRUE(committed.load()) << "a write of another thread went into the batch";
        });
        ::usleep(50 * 1000);
        // Set before commit(), which may let the other thread go before it returns. Set
        // afterwards, the flag could still read false there.
        committed = true;
        EXPECT_EQ(batch.commit(), 0);
    }
    other.join();
    EXPECT_EQ(RawDb(DbPath()).Paths("event_table"), (std::vector<std::string>{"/", "/mine", "/theirs"}));
}

TEST_F(Batch, ABatchOnADatabaseThatIsNotOpenFails)
{
    FileEventDB closed;
    FileEventDB::Batch batch(closed);
    EXPECT_EQ(closed.setEventInfo(FileRecord("/f")), -1);
    EXPECT_EQ(batch.commit(), -1);
}

// The connection's kept statements belong to the file they were prepared
// on: after destroy() and a new initialize(), writes reach the new file.
TEST_F(Batch, KeptStatementsFollowAReopenedDatabase)
{
    Put(FileRecord("/old"));
    DBFileInfo read;
    // The lookup runs here so that its statement is already prepared when the object moves to
    // another file.
    EXPECT_EQ(db.getEventInfo("/old", read), 1);
    db.destroy();
    // SQLite removes the -wal file when the last connection closes, and no RawDb is open at this
    // point.
    EXPECT_FALSE(Exists(DbPath() + "-wal")) << "the statements were finalized and the connection closed";

    ASSERT_EQ(db.initialize(dir / "other.sqlite"), 0);
    EXPECT_EQ(db.getEventInfo("/old", read), 0);
    Put(FileRecord("/new"));
    EXPECT_EQ(RawDb(dir / "other.sqlite").Paths("event_table"), (std::vector<std::string>{"/", "/new"}));
    EXPECT_EQ(RawDb(DbPath()).Paths("event_table"), (std::vector<std::string>{"/", "/old"}));
}

} // namespace
