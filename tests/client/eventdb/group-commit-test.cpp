// Group commit of path records: many records, from several threads, in one
// transaction; what waits for them runs only once they are in the file; a
// kill before the commit loses the group and nothing before it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/localfs/faulty-local-fs.h"
#include "lib/sqlite/sqlite-fault-vfs.h"
#include "tests/client/eventdb/event-db-fixture.h"
#include "tests/support/fsync-probe.h"
#include "tests/support/wait-for.h"

namespace {

using namespace eventdbtest;
using std::chrono::hours;
using std::chrono::milliseconds;

class GroupCommit : public EventDbTest {
protected:
    size_t RowsInFile() const
    {
        return static_cast<size_t>(std::stoul(RawDb(DbPath()).One("SELECT count(*) FROM event_table")));
    }
    bool InFile(const std::string& path) const
    {
        return RawDb(DbPath()).One("SELECT count(*) FROM event_table WHERE path = ?1", {path}) == "1";
    }
};

TEST_F(GroupCommit, RecordsOfSeveralThreadsShareOneCommitAndWhatWaitsRunsAfterIt)
{
    db.setGroupCommit(hours(1), 0);
    const uint64_t before = db.commitCount();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([this, t] {
            for (int f = 0; f < 25; ++f)
                EXPECT_EQ(db.setEventInfo(FileRecord("/d" + std::to_string(t) + "/f" + std::to_string(f))),
                          0);
        });
    for (std::thread& writer : writers)
        writer.join();
    std::atomic<int> told{0};
    std::atomic<size_t> rows_when_told{0};
    db.afterCommit([&] {
        rows_when_told = RowsInFile();
        ++told;
    });
    EXPECT_EQ(told.load(), 0) << "waits for the group";
    EXPECT_EQ(RowsInFile(), 0u) << "nothing is in the file before the commit";
    EXPECT_TRUE(db.commitPending()) << "the daemon's status waits for it";
    DBFileInfo read;
    EXPECT_EQ(db.getEventInfo("/d2/f7", read), 1) << "the writer's own connection reads its records";
    EXPECT_EQ(db.commitGroup(), 0);
    EXPECT_EQ(told.load(), 1);
    // 100 files and their four folders and the root.
    EXPECT_EQ(rows_when_told.load(), 105u);
    EXPECT_EQ(db.commitCount() - before, 1u);
    EXPECT_FALSE(db.commitPending());

    // Nothing open: an action runs at once.
    db.afterCommit([&] { ++told; });
    EXPECT_EQ(told.load(), 2);
}

TEST_F(GroupCommit, AGroupIsCommittedWhenDueWhenFullAndBeforeAWriteOfAnotherKind)
{
    // The full and the other-kind cases first: a short due time set before
    // them could commit their open group on a slow machine.
    db.setGroupCommit(hours(1), 3);
    const uint64_t before = db.commitCount();
    for (const char* path : {"/f1", "/f2", "/f3"})
        Put(FileRecord(path));
    EXPECT_TRUE(InFile("/f3")) << "a full group commits";
    Put(FileRecord("/f4"));
    EXPECT_FALSE(InFile("/f4"));
    // The pull position lands after the records written before it.
    EXPECT_EQ(db.setSyncId(42), 0);
    EXPECT_TRUE(InFile("/f4"));
    EXPECT_EQ(RawDb(DbPath()).One("SELECT value FROM config_table WHERE key = 'sync_id'"), "42");
    EXPECT_EQ(db.commitCount() - before, 3u);
    // What waited for a group that a write of another kind committed runs
    // then, not at some later group's commit.
    Put(FileRecord("/f5"));
    std::atomic<bool> ran{false};
    db.afterCommit([&] { ran = true; });
    EXPECT_EQ(db.setSyncId(43), 0);
    EXPECT_TRUE(dvtest::WaitFor([&] { return ran.load(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(db.commitPending());

    db.setGroupCommit(milliseconds(50), 0);
    Put(FileRecord("/due"));
    std::atomic<bool> told{false};
    db.afterCommit([&] { told = true; });
    EXPECT_TRUE(dvtest::WaitFor([&] { return told.load(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(InFile("/due"));
}

TEST_F(GroupCommit, AFailedRecordLeavesTheOthersOfItsGroup)
{
    db.setGroupCommit(hours(1), 0);
    Put(FileRecord("/a"));
    EXPECT_EQ(db.setEventInfo(FileRecord("no-slash")), -1);
    Put(FileRecord("/b"));
    EXPECT_EQ(db.commitGroup(), 0);
    EXPECT_TRUE(InFile("/a"));
    EXPECT_TRUE(InFile("/b"));
}

// A record that fails part-way (its row written, its folder's refused)
// leaves nothing of itself in the group, which holds no savepoint per
// record: the group goes back and the records before it are written again,
// with what waits for them.
TEST_F(GroupCommit, ARecordThatFailsPartWayLeavesNothingOfItselfAndTheOthersStand)
{
    for (const char* when : {"INSERT", "UPDATE"})
        ASSERT_EQ(RawDb(DbPath()).Exec(std::string("CREATE TRIGGER refuse_") + when + " BEFORE " + when +
                                       " ON event_table WHEN NEW.path = '/refused' "
                                       "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
                  SQLITE_OK);
    db.setGroupCommit(hours(1), 0);
    Put(FileRecord("/a"));
    std::atomic<int> told{0};
    db.afterCommit([&] { ++told; });
    EXPECT_EQ(db.setEventInfo(FileRecord("/refused/f")), -1);
    Put(FileRecord("/b"));
    EXPECT_EQ(told.load(), 0);
    EXPECT_EQ(db.commitGroup(), 0);
    EXPECT_EQ(told.load(), 1);
    EXPECT_TRUE(InFile("/a"));
    EXPECT_TRUE(InFile("/b"));
    EXPECT_FALSE(InFile("/refused/f"));
    EXPECT_FALSE(InFile("/refused"));
}

// The SQLite files opened from the first call on, on a disk whose faults a
// test chooses.
FaultyLocalFs& FaultyDisk()
{
    static FaultyLocalFs faults;
    static const bool installed = (LocalFs::SetProcess(faults), InstallSqliteFaults(faults), true);
    (void)installed;
    return faults;
}

class GroupCommitOnAFaultyDisk : public GroupCommit {
protected:
    void SetUp() override
    {
        FaultyDisk();
        GroupCommit::SetUp();
    }
};

// A group whose commit fails (the disk is full) is written again for the
// next commit: what waited for it runs only once it is in, and the pull
// position written after it never stands without it.
TEST_F(GroupCommitOnAFaultyDisk, AGroupWhoseCommitFailsIsWrittenAgain)
{
    db.setGroupCommit(hours(1), 0);
    Put(FileRecord("/kept"));
    ASSERT_EQ(db.commitGroup(), 0);
    Put(FileRecord("/a"));
    Put(FileRecord("/b"));
    std::atomic<int> told{0};
    db.afterCommit([&] { ++told; });
    std::string error;
    ASSERT_TRUE(FaultyDisk().AddRules("op=write path=" + DbPath() + " times=1 error=ENOSPC", error)) << error;
    EXPECT_EQ(db.commitGroup(), -1);
    EXPECT_EQ(FaultyDisk().Injected(), 1u);
    EXPECT_EQ(told.load(), 0);
    EXPECT_FALSE(InFile("/a"));
    EXPECT_TRUE(db.commitPending()) << "written again, waiting for a commit";
    EXPECT_EQ(db.setSyncId(42), 0);
    EXPECT_TRUE(InFile("/a"));
    EXPECT_TRUE(InFile("/b"));
    EXPECT_EQ(RawDb(DbPath()).One("SELECT value FROM config_table WHERE key = 'sync_id'"), "42");
    EXPECT_TRUE(dvtest::WaitFor([&] { return told.load() == 1; }, std::chrono::seconds(20)));

    // The same at the start of a batch, which fails; the group's records
    // stay a group of their own, committed next.
    Put(FileRecord("/c"));
    ASSERT_TRUE(FaultyDisk().AddRules("op=write path=" + DbPath() + " times=1 error=ENOSPC", error)) << error;
    {
        FileEventDB::Batch batch(db);
        EXPECT_NE(db.setEventInfo(FileRecord("/in-the-batch")), 0);
        EXPECT_EQ(batch.commit(), -1);
    }
    EXPECT_FALSE(InFile("/c"));
    EXPECT_EQ(db.commitGroup(), 0);
    EXPECT_TRUE(InFile("/c"));
    EXPECT_FALSE(InFile("/in-the-batch"));
}

// A folder whose entries a group's records name, and that cannot be
// synced, holds the group back: open, taking the next records, with what
// waits for it, until a sync of the folder succeeds. The pull position
// written meanwhile fails rather than stand without the records; a later
// pull could not bring them again.
TEST_F(GroupCommitOnAFaultyDisk, AGroupWaitsForTheSyncOfItsFolders)
{
    const std::string placed = dir / "placed";
    ASSERT_EQ(::mkdir(placed.c_str(), 0700), 0);
    db.setGroupCommit(hours(1), 0);
    Put(FileRecord("/kept"));
    ASSERT_EQ(db.commitGroup(), 0);
    std::string error;
    ASSERT_TRUE(FaultyDisk().AddRules("op=fsync path=" + placed + " times=2 error=EIO", error)) << error;
    const size_t injected = FaultyDisk().Injected();
    ASSERT_EQ(db.syncFolderBeforeCommit(placed), 0);
    Put(FileRecord("/placed/new"));
    std::atomic<bool> told{false};
    db.afterCommit([&] { told = true; });
    EXPECT_EQ(db.commitGroup(), -1);
    Put(FileRecord("/later"));
    EXPECT_EQ(db.setSyncId(42), -1) << "the pull position waits for the records before it";
    EXPECT_EQ(FaultyDisk().Injected() - injected, 2u) << "the folder is synced again at each commit";
    EXPECT_FALSE(InFile("/placed/new"));
    EXPECT_FALSE(told.load()) << "nothing tells the file synced before its folder is";
    EXPECT_TRUE(db.commitPending()) << "the daemon's status waits for it";

    EXPECT_EQ(db.setSyncId(42), 0);
    EXPECT_TRUE(InFile("/placed/new"));
    EXPECT_TRUE(InFile("/later"));
    EXPECT_EQ(RawDb(DbPath()).One("SELECT value FROM config_table WHERE key = 'sync_id'"), "42");
    EXPECT_TRUE(dvtest::WaitFor([&] { return told.load(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(db.commitPending());
}

// Entries placed in a folder before their records reach the disk before
// them: the folder once for the whole group, just before its commit.
TEST_F(GroupCommit, TheFoldersOfPlacedEntriesAreSyncedOnceJustBeforeTheCommit)
{
    const std::string a = dir / "a";
    const std::string b = dir / "b";
    ASSERT_EQ(::mkdir(a.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(b.c_str(), 0700), 0);
    db.setGroupCommit(hours(1), 0);
    dvtest::FsyncProbe probe;
    int placed = 0;
    for (const std::string& folder : {a, b, a, a}) {
        ASSERT_EQ(db.syncFolderBeforeCommit(folder), 0);
        Put(FileRecord("/f" + std::to_string(placed++)));
    }
    EXPECT_TRUE(probe.Synced().empty()) << "nothing before the commit";
    ASSERT_EQ(db.commitGroup(), 0);
    EXPECT_EQ(probe.Synced(), (std::vector<std::string>{a, b}));
    ASSERT_EQ(db.commitGroup(), 0);
    EXPECT_EQ(probe.Synced().size(), 2u) << "each once";

    // Without grouping every record commits alone: the folder is synced at
    // once and its failure is the caller's.
    probe.FailIn(dir.path(), EIO);
    db.setGroupCommit(milliseconds(0), 0);
    EXPECT_EQ(db.syncFolderBeforeCommit(a), -EIO);
    const std::string inner = a + "/inner";
    ASSERT_EQ(::mkdir(inner.c_str(), 0700), 0);
    EXPECT_EQ(db.syncFolderBeforeCommit(inner), 0);
    EXPECT_EQ(probe.Synced().back(), inner);
}

// An upload in flight is in the file before the call returns, with the
// records that waited in the group, whatever the group's age; the path's
// next record ends it.
TEST_F(GroupCommit, AnUploadInFlightIsInTheFileAtOnceAndThePathsNextRecordEndsIt)
{
    db.setGroupCommit(hours(1), 0);
    Put(FileRecord("/waiting"));
    FileEventDB::UploadInFlight upload;
    upload.path = "/a.txt";
    upload.base_sync_id = 7;
    upload.size = 5;
    upload.hash = "0123456789abcdef0123456789abcdef";
    upload.local_mtime = 1500000000;
    ASSERT_EQ(db.recordUploadInFlight(upload), 0);
    EXPECT_EQ(RawDb(DbPath()).One("SELECT fileCheckSum || ' ' || baseSyncID || ' ' || localFileModTime "
                                  "FROM upload_table WHERE path = '/a.txt'"),
              upload.hash + " 7 1500000000");
    EXPECT_TRUE(InFile("/waiting"));
    FileEventDB::UploadInFlight read;
    ASSERT_EQ(db.getUploadInFlight("/a.txt", read), 1);
    EXPECT_EQ(read.size, 5u);
    EXPECT_EQ(db.getUploadInFlight("/other.txt", read), 0);

    Put(FileRecord("/a.txt", 8, 8));
    EXPECT_EQ(db.getUploadInFlight("/a.txt", read), 0);
}

// A kill after the group's records were written, before its commit: the
// records committed earlier stay, the group's are gone, the file is whole,
// and what waited for the group never ran. The child does all the writing:
// forked before any group opened, it inherits no timer thread, whose lock a
// fork could otherwise catch held.
TEST_F(GroupCommit, AKillBeforeTheCommitLosesTheGroupAndNothingBefore)
{
    db.setGroupCommit(hours(1), 0);
    const std::string told = dir / "told";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        db.setEventInfo(FileRecord("/kept"));
        if (db.commitGroup() != 0)
            ::_exit(1);
        for (int f = 0; f < 50; ++f)
            db.setEventInfo(FileRecord("/lost/f" + std::to_string(f)));
        db.afterCommit([&] { dvtest::WriteFile(told, "synced"); });
        ::kill(::getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(InFile("/kept"));
    EXPECT_EQ(RowsInFile(), 2u) << "the root and /kept";
    EXPECT_EQ(RawDb(DbPath()).One("PRAGMA integrity_check"), "ok");
    EXPECT_NE(::access(told.c_str(), F_OK), 0);
}

} // namespace
