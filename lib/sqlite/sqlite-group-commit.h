#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <thread>

#include "include/mutex.h"
#include "lib/sqlite/sqlite-connection.h"
#include "lib/sqlite/sqlite-transaction.h"
#include "ustring/ustring.h"

// The writes of many callers on one connection in one transaction, so that
// a burst of small writes costs a commit per group instead of one each. The
// group opens with its first write and is committed once it is `age` old or
// holds `limit` writes, or when its owner commits it sooner (before a write
// that must stand alone, or before anything says the writes are in). A
// write of one statement that fails is undone by SQLite alone and leaves
// the others of the group standing; one of several statements that fails
// part-way leaves what it did, so its owner rolls the group back
// (Rollback) and writes the group's earlier writes again. No write has a
// savepoint of its own: SQLite's savepoint per write cost a quarter of the
// daemon's allocations and a sub-journal write per small file.
//
// A kill before the group's commit loses the group's writes and every later
// one, never an earlier one: the owner may group only writes whose loss its
// next start mends (a record that the next pull or rescan writes again).
//
// Threads: the owner's lock guards every call but Stop(). Once the first
// group opens, one timer thread waits for the group's deadline and then
// calls `due` with no lock held; `due` takes the owner's lock and commits.
// The timer's own mutex is innermost.
class SqliteGroupCommit {
public:
    // `due` runs on the timer thread when a group is due.
    SqliteGroupCommit(SqliteConnection& db, const ustring& log_comp, std::function<void()> due);
    // Stop() first.
    ~SqliteGroupCommit();
    SqliteGroupCommit(const SqliteGroupCommit&) = delete;
    SqliteGroupCommit& operator=(const SqliteGroupCommit&) = delete;

    // An age of 0 turns grouping off: every write stands alone.
    void SetPolicy(std::chrono::milliseconds age, size_t limit);
    bool Enabled() const { return m_age.count() > 0; }
    bool Open() const { return m_tx.has_value(); }

    // Opens the group when none is: SQLite's code. EndWrite counts a write
    // that went in (true when the group is now full), and closes the group
    // when SQLite ended its transaction by itself (a full disk, an I/O
    // error), with the group's writes gone.
    int BeginWrite();
    bool EndWrite(bool written);
    // Rolls the open group back: its writes are lost, as by a kill.
    void Rollback();

    // Commits the open group: SQLITE_OK also when none is open. A failed
    // commit rolls the group back; its writes are lost.
    int Commit();
    // Keeps the open group open past a commit its owner put off (what must
    // precede it failed): it is due again `age` from now, and takes the
    // writes that come meanwhile.
    void Postpone();

    // Has the timer call `due` at once (the owner has work of a committed
    // group left to run).
    void Nudge();

    // Ends the timer thread; without the owner's lock, before the
    // connection closes, and once no group can open any more.
    void Stop();

private:
    void Arm();
    void Run();

    SqliteConnection& m_db;
    const ustring m_comp;
    const std::function<void()> m_due;
    std::chrono::milliseconds m_age{0};
    size_t m_limit = 0;
    std::optional<SqliteTransaction> m_tx;
    size_t m_writes = 0;

    // The timer's state.
    Mutex m_timerLock;
    CondVar m_timerWake;
    std::optional<std::chrono::steady_clock::time_point> m_deadline GUARDED_BY(m_timerLock);
    bool m_stopping GUARDED_BY(m_timerLock) = false;
    std::thread m_timer GUARDED_BY(m_timerLock);
};
