/*
 * Holds one transaction open over many writes and has a timer thread say when it is due. The owner
 * puts each write between BeginWrite and EndWrite, and commits when EndWrite returns true or when
 * m_due is called. The transaction and its count rely on the owner's lock, the deadline and thread
 * on m_timerLock. Run touches only the timer's state, so the commit itself is left to the owner.
 */
#include "lib/sqlite/sqlite-group-commit.h"

#include <sqlite3.h>

#include <utility>

#include "lib/log/logger.h"

SqliteGroupCommit::SqliteGroupCommit(SqliteConnection& db, const ustring& log_comp, std::function<void()> due)
    : m_db(db), m_comp(log_comp), m_due(std::move(due))
{
}

SqliteGroupCommit::~SqliteGroupCommit()
{
    Stop();
}

void SqliteGroupCommit::SetPolicy(std::chrono::milliseconds age, size_t limit)
{
    m_age = age;
    m_limit = limit;
}

int SqliteGroupCommit::BeginWrite()
{
    if (!m_tx) {
        m_tx.emplace(m_db, SqliteTransaction::kImmediate, m_comp);
        if (m_tx->status() != SQLITE_OK) {
            const int rc = m_tx->status();
            m_tx.reset();
            return rc;
        }
        m_writes = 0;
        // Armed just when the group opens: later writes do not push the deadline back, so a steady
        // stream cannot keep a group open for ever.
        Arm();
    }
    return SQLITE_OK;
}

bool SqliteGroupCommit::EndWrite(bool written)
{
    // SQLite ends the whole transaction by itself after some errors (a full
    // disk, an I/O error): the group's earlier writes are gone with it.
    if (m_tx && sqlite3_get_autocommit(m_db.get()) != 0) {
        LOG_ERROR(m_comp, "a group of %zu writes was rolled back by SQLite", m_writes);
        Rollback();
        return false;
    }
    if (written)
        ++m_writes;
    // Only reports a full group and commits nothing. With a limit of 3 the third counted write
    // returns true; a limit of 0 means no limit by count.
    return m_limit > 0 && m_writes >= m_limit;
}

int SqliteGroupCommit::Commit()
{
    if (!m_tx)
        return SQLITE_OK;
    const int rc = m_tx->commit();
    if (rc != SQLITE_OK)
        LOG_ERROR(m_comp, "sqlite3_exec: [%d] %s: a group of %zu writes is lost", rc, m_db.errorMessage(),
                  m_writes);
    // Needed after a successful commit too: it drops the finished transaction and clears the count
    // and the deadline. It comes after the log line, which still needs m_writes.
    Rollback();
    return rc;
}

void SqliteGroupCommit::Rollback()
{
    // Rolls back what did not commit.
    m_tx.reset();
    m_writes = 0;
    const MutexLock hold(m_timerLock);
    m_deadline.reset();
}

void SqliteGroupCommit::Postpone()
{
    if (m_tx)
        Arm();
}

void SqliteGroupCommit::Arm()
{
    const MutexLock hold(m_timerLock);
    if (m_stopping)
        return;
    m_deadline = std::chrono::steady_clock::now() + m_age;
    if (!m_timer.joinable())
        m_timer = std::thread([this] { Run(); });
    else
        m_timerWake.NotifyOne();
}

void SqliteGroupCommit::Run()
{
    MutexLock hold(m_timerLock);
    while (!m_stopping) {
        if (!m_deadline) {
            m_timerWake.Wait(m_timerLock);
            continue;
        }
        const auto deadline = *m_deadline;
        if (m_timerWake.WaitUntil(m_timerLock, deadline))
            continue;
        // The wait gives up the lock, so the group may have been committed, or a new one armed
        // with a later deadline, in the meantime. Only the deadline that was waited for may fire.
        if (!m_deadline || *m_deadline != deadline)
            continue;
        // Cleared before the call, so that it fires once and a deadline set by Postpone during
        // m_due is kept.
        m_deadline.reset();
        // m_due takes the owner's lock, whose holder may be waiting for m_timerLock in Arm;
        // keeping it here could deadlock.
        hold.Unlock();
        m_due();
        hold.Lock();
    }
}

void SqliteGroupCommit::Stop()
{
    std::thread timer;
    {
        const MutexLock hold(m_timerLock);
        m_stopping = true;
        m_timerWake.NotifyOne();
        // The thread is moved out under the lock but joined without it, because Run needs the lock
        // to see m_stopping and return.
        timer = std::move(m_timer);
    }
    if (timer.joinable())
        timer.join();
    // A group opened later starts the timer again.
    const MutexLock hold(m_timerLock);
    m_stopping = false;
    m_deadline.reset();
}

void SqliteGroupCommit::Nudge()
{
    const MutexLock hold(m_timerLock);
    if (m_stopping || !m_timer.joinable())
        return;
    // Replaces whatever deadline was set, and is set even with no group open, so m_due must cope
    // with finding none.
    m_deadline = std::chrono::steady_clock::now();
    m_timerWake.NotifyOne();
}
