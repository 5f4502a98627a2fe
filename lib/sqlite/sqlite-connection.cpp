/*
 * Opens and closes one SQLite handle and counts its commits. The three public open calls first run
 * close(), then share openWith, to which they pass different flags. close() finalizes the kept
 * statements before it drops the handle, and move assignment and destruction go through it too, so
 * that this order holds on each path.
 */
#include "lib/sqlite/sqlite-connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <utility>

namespace {

// A failure is left for the open that follows to report.
void CreatePrivateFile(const ustring& path)
{
    // O_EXCL makes this fail on an existing file or link without touching it. The descriptor is
    // closed at once because SQLite opens the path itself.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

int CountCommit(void* counter)
{
    // Relaxed order is enough, since no other data is published through the count.
    static_cast<std::atomic<uint64_t>*>(counter)->fetch_add(1, std::memory_order_relaxed);
    return 0; // the commit goes ahead
}

} // namespace

void SqliteConnection::Closer::operator()(sqlite3* db) const
{
    sqlite3_close_v2(db);
}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept
{
    // A defaulted assignment would replace m_db while the old statements are still in m_cache,
    // hence the close() first. Without this check a self-assignment would close the connection it
    // is meant to keep.
    if (this != &other) {
        close();
        m_db = std::move(other.m_db);
        m_cache = std::move(other.m_cache);
        m_openError = std::move(other.m_openError);
        m_commits = std::move(other.m_commits);
    }
    return *this;
}

SqliteConnection::~SqliteConnection()
{
    close();
}

int SqliteConnection::open(const ustring& path)
{
    close();
    CreatePrivateFile(path);
    return openWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

int SqliteConnection::openExisting(const ustring& path)
{
    close();
    return openWith(path, SQLITE_OPEN_READWRITE);
}

int SqliteConnection::openReadOnly(const ustring& path)
{
    close();
    return openWith(path, SQLITE_OPEN_READONLY);
}

int SqliteConnection::openWith(const ustring& path, int flags)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The message belongs to the handle, so it is copied before the handle closes. SQLite
        // leaves db null when it could not allocate one, and then only the code's general text is
        // available.
        m_openError = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return rc;
    }
    m_db.reset(db);
    m_openError.clear();
    m_commits = std::make_unique<std::atomic<uint64_t>>(0);
    sqlite3_commit_hook(db, CountCommit, m_commits.get());
    return SQLITE_OK;
}

void SqliteConnection::close()
{
    // sqlite3_close_v2 would keep a connection with unfinalized statements
    // open, its WAL file unmerged, until they go.
    m_cache.clear();
    m_db.reset();
}

int SqliteConnection::exec(const char* script)
{
    if (!m_db)
        return SQLITE_MISUSE;
    return sqlite3_exec(m_db.get(), script, nullptr, nullptr, nullptr);
}

const char* SqliteConnection::errorMessage() const
{
    return m_db ? sqlite3_errmsg(m_db.get()) : "database is not open";
}
