/*
 * Merges two descending sequences into one stream: the database's rows, read in pages, and the
 * folders known only from the paths below them. Next() has Fetch() ready one usable row in m_row,
 * calling ReadPage() when the page is used up, and then gives whichever is greater, that row or
 * the last folder in m_folders. Each row given adds its parent folders to the waiting ones.
 * Close() drops what is left and ends the stream.
 */
#include "client/eventdb/recorded-entries.h"

#include <sqlite3.h>

#include <algorithm>

#include "client/eventdb/event-db-log.h"
#include "client/eventdb/event-db-sql.h"
#include "client/eventdb/file-event-db.h"

namespace {

// "/" and names: no empty name, no trailing "/".
bool IsRelativePath(std::string_view path)
{
    return path.size() > 1 && path[0] == '/' && path.back() != '/' &&
           path.find("//") == std::string_view::npos;
}

} // namespace

RecordedEntries::RecordedEntries(FileEventDB& db, const ustring& folder, size_t page_rows)
    : m_db(db), m_pageRows(std::max<size_t>(page_rows, 1)),
      m_cut(folder == "/" || folder.empty() ? 0 : folder.size()),
      m_range(Below(folder.empty() ? ustring("/") : folder))
{
    // Stands on the first entry from the start, so Current() can be read before any call of
    // Next().
    Next();
}

RecordedEntries::~RecordedEntries()
{
    Close();
}

// m_failed is left as it is, so that Failed() can still tell a broken stream from a finished one.
void RecordedEntries::Close()
{
    m_has = false;
    m_rowReady = false;
    m_folders.clear();
    m_source = Source::kEnd;
    m_page = std::vector<Row>();
    m_pageNext = 0;
}

void RecordedEntries::ReadPage()
{
    m_page.clear();
    m_pageNext = 0;
    const auto lock = m_db.lockForRead();
    // Goes before the lock: the lease resets the statement as it goes, work
    // on the connection that needs the lock.
    const SqliteStatementCache::Lease lease = m_db.m_db.prepare(eventdb_sql::kListBelowDescending);
    SqliteStatement& stmt = *lease;
    int rc = stmt.status();
    if (rc == SQLITE_OK)
        rc = stmt.bindAll(m_range.low, m_range.high);
    if (rc != SQLITE_OK) {
        LOG_ERROR(kEventDbComp, "sqlite3_prepare_v2: [%d] %s", rc, stmt.errorMessage());
        m_source = Source::kFailed;
        return;
    }
    // The size is tested before the step, so a full page does not fetch a row it would then lose.
    while (m_page.size() < m_pageRows && (rc = stmt.step()) == SQLITE_ROW) {
        Row& row = m_page.emplace_back();
        row.path = stmt.textViewAt(4);
        row.flag = stmt.int64At(0) != 0 ? 1 : 0;
        row.mtime = stmt.uint32At(1);
        row.size = row.flag == 1 ? 0 : stmt.uint64At(2);
        row.acl_hash = stmt.textViewAt(3);
    }
    // The upper bound is exclusive, so the next page starts just below the last path. A full page
    // leaves m_source at kMore even when nothing follows: 256 rows in pages of 256 take a second
    // read, which finds none and sets kEnd.
    if (m_page.size() == m_pageRows) {
        m_range.high = m_page.back().path;
        return;
    }
    if (rc != SQLITE_DONE) {
        LOG_ERROR(kEventDbComp, "sqlite3_step: [%d] %s", rc, stmt.errorMessage());
        m_source = Source::kFailed;
        return;
    }
    m_source = Source::kEnd;
}

bool RecordedEntries::Fetch()
{
    for (;;) {
        if (m_pageNext == m_page.size()) {
            if (m_source != Source::kMore) {
                // The rows read before the failure have been given by now; only here does it
                // become visible through Failed().
                if (m_source == Source::kFailed)
                    m_failed = true;
                return false;
            }
            ReadPage();
            continue;
        }
        const Row& row = m_page[m_pageNext++];
        const std::string_view full = row.path;
        // Below "/a" the cut is 2, and "/a/x" becomes "/x"; below "/" nothing is cut. The min
        // keeps substr from throwing on a path shorter than the cut.
        const std::string_view path = full.substr(std::min(m_cut, full.size()));
        // Strictly descending, or the comparison would go wrong: a second
        // row of one path is left out.
        if (!IsRelativePath(path) || (m_has && path >= m_current.path.view())) {
            LOG_WARNING(kEventDbComp, "The rescan leaves out the record '%.*s': not a usable path.",
                        static_cast<int>(full.size()), full.data());
            continue;
        }
        m_row.flag = row.flag;
        m_row.attr.mtime = row.mtime;
        m_row.attr.size = row.size;
        m_row.attr.acl_hash.assign(row.acl_hash.data(), row.acl_hash.size());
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
        // "/a/b/c" adds "/a/b" and then "/a"; the slash at 0 ends the loop, so "/" is not added.
        const std::string_view folder = path.substr(0, slash);
        if (!m_folders.emplace(folder).second)
            return;
    }
}

void RecordedEntries::Next()
{
    if (!m_rowReady)
        m_rowReady = Fetch();
    if (m_failed) {
        Close();
        return;
    }
    // A folder is not due as soon as its contents end. In descending byte order "/a/x" is followed
    // by "/a.txt" and only then by "/a", so the waiting folder has to be compared with each row.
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
    // The folder has a record of its own, which takes the place of the waiting one; without this
    // it would be given twice.
    if (!m_folders.empty() && std::string_view(*m_folders.rbegin()) == m_row.path.view())
        m_folders.erase(std::prev(m_folders.end()));
    std::swap(m_current, m_row);
    m_rowReady = false;
    m_has = true;
    AwaitFolders(m_current.path.view());
}
