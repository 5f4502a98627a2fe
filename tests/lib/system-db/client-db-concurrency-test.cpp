/*
 * Worker threads call SystemDB and HistoryDB in a loop while the main thread closes and reopens
 * the same file forty times. Calls that fail during a closed spell are expected, so the workers
 * count successes and each test asks at the end for at least one. An atomic flag ends the loops:
 * the main thread sets it, joins the workers and then closes the database for the last time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/history-db/history-db.h"
#include "lib/system-db/system-db.h"
#include "tests/support/temp-dir.h"

// Threads use the databases while another closes and reopens them: every
// operation either runs whole on an open connection or fails cleanly, never
// on a closed handle or interleaved with another thread's statement.
namespace {

constexpr int kRounds = 40;

// /dev/shm is held in memory, so the many reopens and commits need not wait for a disk.
std::string FastBase()
{
    return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "";
}

TEST(ClientDbConcurrencyTest, SystemDBOperationsMeetOpenAndClose)
{
    dvtest::TempDir dir(FastBase());
    const std::string path = dir / "sys.sqlite";
    ASSERT_EQ(SystemDB::initialize(path), 0);
    std::atomic<bool> done{false};
    std::atomic<int> succeeded{0};

    std::vector<std::thread> users;
    for (int t = 0; t < 3; ++t) {
        users.emplace_back([&, t] {
            int i = 0;
            while (!done) {
                ++i;
                ConnectionInfo info;
                info.bh_id = "bh-" + std::to_string(t);
                SessionInfo session;
                // The counter keeps folders apart between passes and threads: thread 1 on its
                // second pass uses "/home/u/t1-2".
                session.sync_folder = "/home/u/t" + std::to_string(t) + "-" + std::to_string(i);
                std::list<SessionInfo> sessions;
                std::list<ConnectionEntry> entries;
                GeneralOptions options;
                bool conflict = false;
                PathInfo path_info;
                int ok = 0;
                // Each comparison adds 1 for a return of 0, so a pass that meets an open database
                // throughout can add up to 10.
                ok += SystemDB::setConnectionEntry(info, ProxyInfo(), TunnelInfo()) == 0;
                ok += SystemDB::updateConnectionEntry(info, ProxyInfo(), TunnelInfo()) == 0;
                // The calls above put the row's id into info, so the session can take it only
                // after them.
                session.conn_id = info.conn_id;
                ok += SystemDB::addNewSessionInfo(session) == 0;
                ok += SystemDB::getUsedSession(sessions) == 0;
                ok += SystemDB::getConnectionEntryList(entries) == 0;
                ok += SystemDB::isSyncFolderConflict(session.sync_folder, conflict, {}) == 0;
                ok += SystemDB::getPathInfoByPath(session.sync_folder + "/a", path_info) == 0;
                ok += SystemDB::setGeneralOptions(options) == 0;
                ok += SystemDB::getGeneralOptions(options) == 0;
                ok += SystemDB::setServerViewList(info.conn_id, {ServerView()}) == 0;
                succeeded += ok;
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        SystemDB::destroy();
        // Yielding between close and open gives the workers a chance to call into the closed
        // database.
        std::this_thread::yield();
        ASSERT_EQ(SystemDB::initialize(path), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Has to come before the joins, since the workers loop until they see it.
    done = true;
    for (std::thread& t : users)
        t.join();
    SystemDB::destroy();
    EXPECT_GT(succeeded.load(), 0);
}

TEST(ClientDbConcurrencyTest, HistoryDBOperationsMeetOpenAndClose)
{
    dvtest::TempDir dir(FastBase());
    const std::string path = dir / "history.sqlite";
    HistoryDB& db = HistoryDB::getInstance();
    ASSERT_EQ(db.initialize(path), 0);
    std::atomic<bool> done{false};
    std::atomic<int> appended{0};

    std::thread writer([&] {
        uint32_t i = 0;
        while (!done) {
            HistoryDB::Entry e;
            e.name = "f" + std::to_string(++i);
            e.path = "/s/" + e.name.str();
            e.update_time = i;
            e.action = DriftvaleClient::FA_UPLOAD;
            appended += db.updateEntry(e) == 0;
            // Every fiftieth pass also clears, so this call meets the reader and the reopening
            // too.
            if (i % 50 == 0)
                db.clearEntries();
        }
    });
    std::thread reader([&] {
        while (!done) {
            std::list<HistoryDB::Entry> entries;
            HistoryDB::Filter filter;
            db.dumpEntries(filter, entries);
            filter.key_word = "f1";
            db.entryCount(filter);
            // The bare lock is taken and released whether the database is open or closed at that
            // moment.
            db.lock();
            db.unlock();
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        db.destroy();
        std::this_thread::yield();
        ASSERT_EQ(db.initialize(path), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done = true;
    writer.join();
    reader.join();
    db.destroy();
    EXPECT_GT(appended.load(), 0);
}

} // namespace
