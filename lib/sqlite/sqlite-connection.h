#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/sqlite/sqlite-statement-cache.h"
#include "lib/sqlite/sqlite-statement.h"
#include "ustring/ustring.h"

struct sqlite3;

// The SQLite wrappers of this folder return SQLite's own result codes
// (SQLITE_OK, SQLITE_ROW, SQLITE_DONE or an error), so that callers report
// them as SQLite gave them.

// Owner of one SQLite connection and of the statements it keeps prepared;
// the connection is closed when the owner goes or close() is called.
class SqliteConnection {
public:
    SqliteConnection() = default;
    SqliteConnection(SqliteConnection&&) noexcept = default;
    SqliteConnection& operator=(SqliteConnection&& other) noexcept;
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Opens the file read-write, closing what was open before. A missing file
    // is created 0600 first: SQLite would make it readable by everybody, and
    // gives its -wal, -shm and journal files the mode of the database file.
    // An existing file, or a link at the path, is left as it is. On failure
    // nothing stays open and openError() holds SQLite's reason.
    int open(const ustring& path);
    // Opens an existing file read-write and never creates one: a missing
    // file gives SQLITE_CANTOPEN and leaves nothing behind.
    int openExisting(const ustring& path);
    // Opens an existing file for reading only: nothing is ever created or
    // written through the connection.
    int openReadOnly(const ustring& path);
    void close();
    sqlite3* get() const { return m_db.get(); }
    explicit operator bool() const { return m_db != nullptr; }
    // Runs a fixed script that carries no values.
    int exec(const char* script);

    // The statement of a text fixed in the program, prepared at its first
    // use and kept until the connection closes (see SqliteStatementCache).
    // A lease must not outlive the connection's close().
    SqliteStatementCache::Lease prepare(std::string_view sql) { return m_cache.get(m_db.get(), sql); }
    // Runs a kept statement with its values bound in order, as SqliteRun;
    // the values outlive the run, so their texts are lent, not copied.
    template <typename... T>
    int run(std::string_view sql, const T&... values)
    {
        const SqliteStatementCache::Lease stmt = prepare(sql);
        stmt->borrowTexts();
        const int rc = stmt->bindAll(values...);
        return rc != 0 ? rc : stmt->run();
    }
    size_t keptStatements() const { return m_cache.size(); }

    const char* errorMessage() const;
    const std::string& openError() const { return m_openError; }
    // Write transactions committed through the connection since it was
    // opened, automatic ones included: what a batch of writes saves, for
    // tests and benchmarks.
    uint64_t commits() const { return m_commits ? m_commits->load(std::memory_order_relaxed) : 0; }

private:
    int openWith(const ustring& path, int flags);

    struct Closer {
        void operator()(sqlite3* db) const;
    };
    // Declared after m_db, so that its statements are finalized first.
    std::unique_ptr<sqlite3, Closer> m_db;
    SqliteStatementCache m_cache;
    // Where the connection's commit hook counts; kept apart so that a moved
    // connection keeps counting.
    std::unique_ptr<std::atomic<uint64_t>> m_commits;
    std::string m_openError;
};
