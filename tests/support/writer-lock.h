#pragma once

#include <sqlite3.h>

#include <string>

namespace dvtest {

// A writer holding an SQLite database locked, as the desktop client does
// in a write transaction: from construction until Release or the end of
// the object. locked() tells whether it got the lock.
class WriterLock {
public:
    explicit WriterLock(const std::string& db)
    {
        if (sqlite3_open(db.c_str(), &m_db) == SQLITE_OK)
            m_locked = sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~WriterLock()
    {
        Release();
        sqlite3_close(m_db);
    }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    bool locked() const { return m_locked; }
    void Release()
    {
        if (m_locked)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_locked = false;
    }

private:
    sqlite3* m_db = nullptr;
    bool m_locked = false;
};

} // namespace dvtest
