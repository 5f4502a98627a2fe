#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/sqlite/sqlite-statement.h"

struct sqlite3;

// Statements of one connection, each prepared the first time its text is
// asked for and kept until clear(): preparing costs more than running most
// statements. Not thread-safe; whoever serialises the connection's use
// serialises its cache.
//
// SQLite prepares a kept statement again by itself when the schema changes
// under it. A text that fails to prepare (a table not created yet) is not
// kept, so the next request tries again.
class SqliteStatementCache {
    struct Entry {
        std::unique_ptr<SqliteStatement> stmt;
        bool leased = false;
    };

public:
    // Texts past this many are prepared for each use: the cache is meant for
    // the texts a program holds fixed, not for ones it builds.
    static constexpr size_t kMaxTexts = 64;

    // The use of one statement. When it goes, the statement is reset and its
    // values cleared: a kept statement left part-way through its rows would
    // hold the connection's read snapshot, and with it the commit of every
    // write since.
    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        SqliteStatement& operator*() const { return *m_stmt; }
        SqliteStatement* operator->() const { return m_stmt; }

    private:
        friend class SqliteStatementCache;
        Lease(Entry* entry, std::unique_ptr<SqliteStatement> owned);

        Entry* m_entry;
        std::unique_ptr<SqliteStatement> m_owned;
        SqliteStatement* m_stmt;
    };

    SqliteStatementCache() = default;
    SqliteStatementCache(SqliteStatementCache&&) noexcept = default;
    SqliteStatementCache& operator=(SqliteStatementCache&&) noexcept = default;
    SqliteStatementCache(const SqliteStatementCache&) = delete;
    SqliteStatementCache& operator=(const SqliteStatementCache&) = delete;

    // The statement of sql on db, ready to bind. A text already leased (a
    // statement run while another of the same text is stepped through) gets
    // a statement of its own for this use.
    Lease get(sqlite3* db, std::string_view sql);
    // Finalizes every kept statement; no lease may be outstanding. A
    // connection closes only once its statements are finalized.
    void clear() { m_entries.clear(); }
    size_t size() const { return m_entries.size(); }

private:
    std::map<std::string, Entry, std::less<>> m_entries;
};
