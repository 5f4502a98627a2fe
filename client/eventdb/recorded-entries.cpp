#include "client/eventdb/recorded-entries.h"

#include <sqlite3.h>

#include "client/eventdb/event-db-log.h"
#include "client/eventdb/event-db-sql.h"
#include "client/eventdb/file-event-db.h"
#include "client/eventdb/path-range.h"

namespace {

// "/" and names: no empty name, no trailing "/".
bool IsRelativePath(std::string_view path)
{
    return path.size() > 1 && path[0] == '/' && path.back() != '/' &&
           path.find("//") == std::string_view::npos;
}

} // namespace

RecordedEntries::RecordedEntries(FileEventDB& db, const ustring& folder)
    : m_db(db), m_lock(db.lockForRead()), m_cut(folder == "/" || folder.empty() ? 0 : folder.size())
{
    const PathRange below = Below(folder.empty() ? ustring("/") : folder);
    m_stmt.emplace(m_db.m_db.prepare(eventdb_sql::kListBelowDescending));
    SqliteStatement& stmt = **m_stmt;
    int rc = stmt.status();
    if (rc == SQLITE_OK)
        rc = stmt.bindValues({below.low, below.high});
    if (rc != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "sqlite3_prepare_v2: [%d] %s", rc, stmt.errorMessage());
        m_failed = true;
        Close();
        return;
    }
    Next();
}

RecordedEntries::~RecordedEntries()
{
    Close();
}

void RecordedEntries::Close()
{
    m_has = false;
    m_rowReady = false;
    m_folders.clear();
    if (m_stmt) {
        (*m_stmt)->reset();
        m_stmt.reset();
    }
    if (m_lock.owns_lock())
        m_lock.unlock();
}

bool RecordedEntries::Fetch()
{
    if (!m_stmt)
        return false;
    SqliteStatement& stmt = **m_stmt;
    for (;;) {
        const int rc = stmt.step();
        if (rc != SQLITE_ROW) {
            if (rc != SQLITE_DONE) {
                LOG_ERROR(kEventDbComp, "sqlite3_step: [%d] %s", rc, stmt.errorMessage());
                m_failed = true;
            }
            // The folders still waiting come after the last row: a finished
            // statement stepped again would run anew from its first row.
            m_stmt.reset();
            return false;
        }
        const std::string_view full = stmt.textViewAt(4);
        const std::string_view path = full.substr(std::min(m_cut, full.size()));
        // Strictly descending, or the comparison would go wrong: a second
        // row of one path is left out.
        if (!IsRelativePath(path) || (m_has && path >= m_current.path.view())) {
            LOG_WARNING(kEventDbComp, "The rescan leaves out the record '%.*s': not a usable path.",
                        static_cast<int>(full.size()), full.data());
            continue;
        }
        m_row.flag = stmt.int64At(0) != 0 ? 1 : 0;
        m_row.attr.mtime = stmt.uint32At(1);
        m_row.attr.size = m_row.flag == 1 ? 0 : stmt.uint64At(2);
        const std::string_view acl_hash = stmt.textViewAt(3);
        m_row.attr.acl_hash.assign(acl_hash.data(), acl_hash.size());
        m_row.path.assign(path.data(), path.size());
        return true;
    }
}

void RecordedEntries::AwaitFolders(std::string_view path)
{
    // A folder that waits already has its own folders waiting, which come
    // before it in the record order: the walk up stops there.
    for (size_t slash = path.rfind('/'); slash != 0 && slash != std::string_view::npos;
         slash = path.rfind('/', slash - 1)) {
        const std::string_view folder = path.substr(0, slash);
        if (!m_folders.emplace(folder).second)
            return;
    }
}

void RecordedEntries::Next()
{
    if (!m_lock.owns_lock()) {
        m_has = false;
        return;
    }
    if (!m_rowReady)
        m_rowReady = Fetch();
    if (m_failed) {
        Close();
        return;
    }
    const bool folder_first =
        !m_folders.empty() && (!m_rowReady || std::string_view(*m_folders.rbegin()) > m_row.path.view());
    if (folder_first) {
        m_current.flag = 1;
        m_current.path.assign(m_folders.rbegin()->data(), m_folders.rbegin()->size());
        m_current.attr.clear();
        m_folders.erase(std::prev(m_folders.end()));
        m_has = true;
        return;
    }
    if (!m_rowReady) {
        Close();
        return;
    }
    if (!m_folders.empty() && std::string_view(*m_folders.rbegin()) == m_row.path.view())
        m_folders.erase(std::prev(m_folders.end()));
    std::swap(m_current, m_row);
    m_rowReady = false;
    m_has = true;
    AwaitFolders(m_current.path.view());
}
