// The recycle-bin cleaner on a real event database and a real bin folder,
// with the clocks of the database and of the cleaner set by the test, and
// its waits counted in naps.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "client/core/daemon-services/registry.h"
#include "client/core/daemon/internal/recycle-cleaner.h"
#include "client/eventdb/file-event-db.h"
#include "tests/support/daemon-config.h"
#include "tests/support/log-capture.h"
#include "tests/support/temp-dir.h"
#include "tests/support/working-path.h"

namespace {

using dvtest::ReadFile;
using dvtest::WriteFile;

// Both clocks start here and the tests write times as offsets from it, so kEntered + 1799 and
// kEntered + 1800 stand for the last second an item stays and the first one it goes.
constexpr time_t kEntered = 1700000000;
constexpr uint64_t kSession = 5;

// When the items of a test enter the bin.
std::atomic<time_t> g_db_time{kEntered};
// A plain function has no fixture to read from, which is why its time sits in a variable outside
// the class; SetUp resets that variable, since it outlives a single test.
time_t DbClock()
{
    return g_db_time.load();
}

using dvtest::Exists;

// Two clocks are kept apart on purpose: g_db_time dates the rows the database writes, while now
// decides what the cleaner finds due. Moving only one of them ages an item without any waiting.
class RecycleCleanerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry is one object for the whole process, so a session left by another test
        // would be visited here as well.
        Registry::getInstance().Clear();
        g_db_time = kEntered;
        // mkdir makes one level at a time, so the folders are made from the outside in, and the
        // config folder before the database file that goes into it.
        drift = dir / "Drift";
        bin = drift + dvtest::WorkingPath() + "/#QuilRecycle";
        ASSERT_EQ(mkdir(drift.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((drift + dvtest::WorkingPath()).c_str(), 0700), 0);
        ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir / "config").c_str(), 0700), 0);
        db = shared_pointer<FileEventDB>(new FileEventDB());
        ASSERT_EQ(db->initialize(dir / "config/event-db.sqlite"), 0);
        db->setClock(DbClock);
    }
    void TearDown() override { Registry::getInstance().Clear(); }

    // Puts a file into the bin as the handlers do: on disk and recorded.
    void Recycle(const std::string& path, const std::string& rel_path)
    {
        WriteFile(bin + path, "content");
        // A failed ASSERT leaves only this helper; the calling test goes on and fails later at its
        // own checks.
        ASSERT_EQ(db->addFileToRecycleBin(path, rel_path, 7, "hash", ""), 0);
    }

    // The recycle time is what the tests later read back with RecycleTime: kEntered says that the
    // oldest item came in then, 0 that there is none.
    void Register(uint32_t recycle_time)
    {
        Registry::Entry entry;
        entry.sess_id = kSession;
        entry.local_path = drift;
        entry.event_db = db;
        entry.recycle_time = recycle_time;
        Registry::getInstance().Set(entry);
    }

    // Looks the session up again at each call, so it shows what the cleaner has stored since. The
    // check is an EXPECT because ASSERT cannot be used in a function that returns a value.
    static uint32_t RecycleTime()
    {
        Registry::Entry entry;
        EXPECT_EQ(Registry::getInstance().Find(kSession, entry), 1);
        return entry.recycle_time;
    }

    dvtest::TempDir dir;
    std::string drift;
    std::string bin;
    shared_pointer<FileEventDB> db;
    // Atomic because NapCountingCleaner reads it from its own thread. It has to stay declared
    // before cleaner, whose clock reads it through this.
    std::atomic<time_t> now{kEntered};
    RecycleCleaner cleaner{nullptr, [this] { return now.load(); }};
};

// /a.txt and /dir enter at kEntered, /b.txt 100 seconds later. Nothing goes at +1799; at +1800 the
// first two go and the recycle time moves on to +100, so that /b.txt falls due at +1900.
TEST_F(RecycleCleanerTest, AnItemGoesInTheFirstVisitOnceItIsHalfAnHourOld)
{
    const dvtest::LogCapture log("recycle_cleaner_debug=7\n");
    Recycle("/a.txt", "/docs/a.txt");
    // A folder that went to the bin as a whole: one row per item inside.
    ASSERT_EQ(mkdir((bin + "/dir").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((bin + "/dir/sub").c_str(), 0700), 0);
    // The folder's own row is added directly, because Recycle would write a file at that path.
    ASSERT_EQ(db->addFileToRecycleBin("/dir", "/photos", 0, "", ""), 0);
    Recycle("/dir/x", "/photos/x");
    Recycle("/dir/sub/y", "/photos/sub/y");
    g_db_time = kEntered + 100;
    Recycle("/b.txt", "/b.txt");
    Register(kEntered);

    now = kEntered + 1799;
    // One visit is this pair of calls: UpdateContext moves on to a session, and Rotate then purges
    // that session's bin.
    ASSERT_EQ(cleaner.UpdateContext(), 0);
    ASSERT_EQ(cleaner.Rotate(), 0);
    for (const char* item : {"/a.txt", "/dir/sub/y", "/b.txt"})
        EXPECT_TRUE(Exists(bin + item)) << item;
    EXPECT_EQ(RecycleTime(), static_cast<uint32_t>(kEntered));

    now = kEntered + 1800;
    ASSERT_EQ(cleaner.UpdateContext(), 0);
    ASSERT_EQ(cleaner.Rotate(), 0);
    EXPECT_FALSE(Exists(bin + "/a.txt"));
    EXPECT_FALSE(Exists(bin + "/dir"));
    EXPECT_TRUE(Exists(bin + "/b.txt"));
    EXPECT_EQ(RecycleTime(), static_cast<uint32_t>(kEntered + 100));
    // The list is asked for up to the time of /b.txt, so a row left over from /a.txt or /dir would
    // be in it too.
    std::set<FileEventDB::RotateRecord> left;
    ASSERT_EQ(db->getRotateList(kEntered + 100, left), 0);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->path, ustring("/b.txt"));
    uint32_t oldest = 0;
    ASSERT_EQ(db->getOldestRecyleTime(oldest), 0);
    EXPECT_EQ(oldest, static_cast<uint32_t>(kEntered + 100)) << "the folder's records went with it";
    EXPECT_TRUE(log.Has("Need rotate '" + bin + "/a.txt'.")) << log.Text();
    EXPECT_TRUE(log.Has("Remove recycle record: '{ path : /a.txt, relative_path : /docs/a.txt }'"));

    // The emptied bin leaves no time behind; later visits pass it over.
    now = kEntered + 1900;
    // +1900 is the 100 seconds at which /b.txt came in plus the 1800 it has to stay.
    ASSERT_EQ(cleaner.UpdateContext(), 0);
    ASSERT_EQ(cleaner.Rotate(), 0);
    EXPECT_FALSE(Exists(bin + "/b.txt"));
    EXPECT_EQ(RecycleTime(), 0u);
    ASSERT_EQ(cleaner.UpdateContext(), 0);
    EXPECT_EQ(cleaner.Rotate(), 0);
}

// HandleRemove is called directly and without any database row, so the outcome hangs on the path
// and the disk alone.
TEST_F(RecycleCleanerTest, OnlyOneNameInsideTheBinIsEverRemoved)
{
    const dvtest::LogCapture log("recycle_cleaner_debug=7\n");
    WriteFile(drift + "/kept.txt", "user data");
    WriteFile(dir / "outside.txt", "not ours");
    ASSERT_EQ(symlink((dir / "outside.txt").c_str(), (bin + "/link").c_str()), 0);
    Register(kEntered);
    // HandleRemove works in the bin of the session visited last, so a visit has to come first.
    ASSERT_EQ(cleaner.UpdateContext(), 0);

    for (const char* path : {"", "/", "/.", "/..", "..", "kept.txt", "/../kept.txt", "/../../outside.txt"}) {
        EXPECT_EQ(cleaner.HandleRemove({path, "/x"}), -1) << '"' << path << '"';
        EXPECT_TRUE(Exists(bin)) << path;
        EXPECT_TRUE(Exists(drift + "/kept.txt")) << path;
        EXPECT_TRUE(Exists(dir / "outside.txt")) << path;
    }
    // A link goes as a link; what it points at stays.
    EXPECT_EQ(cleaner.HandleRemove({"/link", "/link"}), 0);
    EXPECT_FALSE(Exists(bin + "/link"));
    EXPECT_EQ(ReadFile(dir / "outside.txt"), "not ours");

    // A bin swapped for a link to another folder is not followed.
    ASSERT_EQ(mkdir((dir / "elsewhere").c_str(), 0700), 0);
    WriteFile(dir / "elsewhere/item", "not ours");
    // rmdir takes only an empty folder, which the bin is again now that /link, its one entry, has
    // been removed.
    ASSERT_EQ(rmdir(bin.c_str()), 0);
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), bin.c_str()), 0);
    // The name itself would be fine; what makes this fail is that the bin is now a link.
    EXPECT_EQ(cleaner.HandleRemove({"/item", "/item"}), -1);
    EXPECT_TRUE(Exists(dir / "elsewhere/item"));
}

// The row "/.." names the working folder that holds the bin, so its removal is refused. Rotate
// still returns 0, /a.txt is gone, and a recycle time of 0 shows that neither row was left to be
// tried again.
TEST_F(RecycleCleanerTest, AnItemThatCannotBeRemovedLosesItsRecordAndThePurgeGoesOn)
{
    Recycle("/a.txt", "/a.txt");
    ASSERT_EQ(db->addFileToRecycleBin("/..", "/evil", 0, "", ""), 0);
    Register(kEntered);
    now = kEntered + 1800;
    ASSERT_EQ(cleaner.UpdateContext(), 0);
    EXPECT_EQ(cleaner.Rotate(), 0);
    EXPECT_FALSE(Exists(bin + "/a.txt"));
    EXPECT_TRUE(Exists(drift + dvtest::WorkingPath()));
    EXPECT_EQ(RecycleTime(), 0u);
}

TEST_F(RecycleCleanerTest, AFailedDatabaseStepKeepsTheRecycleTime)
{
    Recycle("/a.txt", "/a.txt");
    Register(kEntered);
    // The registered entry shares this database object, so closing it here makes the cleaner's own
    // queries fail. The recycle time then stays as it was and the item remains due.
    db->destroy();
    now = kEntered + 1800;
    ASSERT_EQ(cleaner.UpdateContext(), 0);
    EXPECT_EQ(cleaner.Rotate(), -1);
    EXPECT_TRUE(Exists(bin + "/a.txt"));
    EXPECT_EQ(RecycleTime(), static_cast<uint32_t>(kEntered));
}

// The turns go 5, 9, 5. Session 9 has no local path, so its bin is the bare working path, and the
// same value after the registry is cleared shows that no folder of session 5 is kept.
TEST_F(RecycleCleanerTest, VisitsTheSessionsInTurnAndForgetsTheLastWhenTheRegistryEmpties)
{
    Register(0);
    Registry::Entry other;
    other.sess_id = 9;
    Registry::getInstance().Set(other);
    // Each call makes one more visit, so the same expression gives a different bin each time.
    const auto visited = [this] {
        EXPECT_EQ(cleaner.UpdateContext(), 0);
        return cleaner.GetRecycleBinDir();
    };
    EXPECT_EQ(visited(), ustring(bin));
    EXPECT_EQ(visited(), ustring(dvtest::WorkingPath() + "/#QuilRecycle"));
    EXPECT_EQ(visited(), ustring(bin));
    Registry::getInstance().Clear();
    EXPECT_EQ(cleaner.UpdateContext(), -1);
    EXPECT_EQ(cleaner.GetRecycleBinDir(), ustring(dvtest::WorkingPath() + "/#QuilRecycle"));
}

// Counts its naps instead of sleeping them, and runs a test step at a
// chosen nap on its own thread.
class NapCountingCleaner : public RecycleCleaner {
public:
    using RecycleCleaner::RecycleCleaner;
    // The thread calls the overridden Nap, which uses on_nap and naps. It has to end here, before
    // those members are destroyed; the base destructor would run too late for that.
    ~NapCountingCleaner() override
    {
        Stop();
        Join();
    }

    // Set this before Run: Nap calls it unchecked, and an empty std::function throws.
    std::function<void(int nap)> on_nap;

protected:
    // Runs on the cleaner's thread. The count is raised first, so the first nap is number 1.
    void Nap() override
    {
        on_nap(++naps);
        std::this_thread::yield();
    }

private:
    int naps = 0;
};

// Thirty naps make the three seconds and ten the one second. The first visit finds no session,
// naps 1 to 30 pass, the next visit removes /a.txt and nap 31 sees it gone. Naps 31 to 40 pass,
// and nap 41 sees that /c.txt has followed.
TEST_F(RecycleCleanerTest, WithoutSessionsTheThreadWakesEveryThreeSecondsThenEverySecond)
{
    Recycle("/a.txt", "/a.txt");
    now = kEntered + 1800;
    // Plain integers will do: they are written on the cleaner's thread and read only after Join.
    int a_gone = 0;
    int c_gone = 0;
    NapCountingCleaner counting(nullptr, [this] { return now.load(); });
    counting.on_nap = [&](int nap) {
        if (nap == 1)
            Register(kEntered); // during the wait after the visit that found no session
        // Keeps the first nap that misses the file, which places the visit between that nap and
        // the one before.
        if (a_gone == 0 && !Exists(bin + "/a.txt"))
            a_gone = nap;
        if (a_gone != 0 && nap == a_gone + 1) {
            // Due at once, yet it waits for the session's next visit.
            Recycle("/c.txt", "/c.txt");
            // Only the session id is filled in, to name the session whose recycle time is set;
            // kEntered is already 1800 seconds back on the cleaner's clock.
            Registry::Entry entry;
            entry.sess_id = kSession;
            Registry::getInstance().InitRecycleTime(entry, kEntered);
        }
        if (a_gone != 0 && nap > a_gone + 1 && c_gone == 0 && !Exists(bin + "/c.txt"))
            c_gone = nap;
        // Well past the expected 41, this also ends the run if a file is never removed.
        if (nap >= 60)
            counting.Stop();
    };
    ASSERT_EQ(counting.Run(), 0);
    ASSERT_EQ(counting.Join(), 0);
    EXPECT_EQ(a_gone, 31) << "30 naps of the wait without a session, then the visit";
    EXPECT_EQ(c_gone, 41) << "one second between two visits of the session";
}

} // namespace
