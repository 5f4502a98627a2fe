/*
 * Lends statements by their text. get() marks a kept entry as leased, or hands the lease a
 * statement of its own when the entry is in use, the prepare failed or kMaxTexts entries are kept.
 * Leases point into m_entries, which works because a std::map does not move its nodes when others
 * are added.
 */
#include "lib/sqlite/sqlite-statement-cache.h"

#include <sqlite3.h>

#include <utility>

SqliteStatementCache::Lease::Lease(Entry* entry, std::unique_ptr<SqliteStatement> owned)
    : m_entry(entry), m_owned(std::move(owned)), m_stmt(entry != nullptr ? entry->stmt.get() : m_owned.get())
{
    if (m_entry != nullptr)
        m_entry->leased = true;
}

// Emptying the source keeps its destructor from resetting the statement and freeing the entry
// while the new lease uses it.
SqliteStatementCache::Lease::Lease(Lease&& other) noexcept
    : m_entry(std::exchange(other.m_entry, nullptr)), m_owned(std::move(other.m_owned)),
      m_stmt(std::exchange(other.m_stmt, nullptr))
{
}

SqliteStatementCache::Lease::~Lease()
{
    if (m_entry == nullptr)
        return;
    m_stmt->reset();
    m_entry->leased = false;
}

SqliteStatementCache::Lease SqliteStatementCache::get(sqlite3* db, std::string_view sql)
{
    const auto found = m_entries.find(sql);
    if (found != m_entries.end() && !found->second.leased)
        return Lease(&found->second, nullptr);
    auto stmt = std::make_unique<SqliteStatement>(db, sql);
    if (found != m_entries.end() || stmt->status() != SQLITE_OK || m_entries.size() >= kMaxTexts)
        return Lease(nullptr, std::move(stmt));
    Entry& entry = m_entries[std::string(sql)];
    entry.stmt = std::move(stmt);
    return Lease(&entry, nullptr);
}
