#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "client/filelist/entry-stream.h"
#include "lib/sqlite/sqlite-statement-cache.h"
#include "ustring/ustring.h"

class FileEventDB;

// The records of what exists below a folder, read from the database as the
// rescan compares them, one row at a time through one statement in the
// path index's order; the tree is never held whole. A folder that has no
// record of its own but records below it comes as a folder with empty
// attributes, as a list built from the records would hold it. A path that
// is not "/" and names (an empty name, a trailing "/") is skipped with a
// WARNING: the diff then finds the file new on the disk rather than gone.
// The stream holds the database's lock from its start to Close() or its
// end: the caller reads it without pause and writes to the database only
// after it.
class RecordedEntries : public EntryStream {
public:
    // folder is session-relative, "/" for the sync folder.
    RecordedEntries(FileEventDB& db, const ustring& folder);
    ~RecordedEntries() override;
    RecordedEntries(const RecordedEntries&) = delete;
    RecordedEntries& operator=(const RecordedEntries&) = delete;

    const FileList::Entry* Current() const override { return m_has ? &m_current : nullptr; }
    void Next() override;
    void Close() override;
    bool Failed() const override { return m_failed; }

private:
    // Reads the next usable row into m_row; false at the end or on failure.
    bool Fetch();
    // The row's folders not yet met wait for their place.
    void AwaitFolders(std::string_view path);

    FileEventDB& m_db;
    std::unique_lock<std::recursive_mutex> m_lock;
    std::optional<SqliteStatementCache::Lease> m_stmt;
    // What each record's path loses to become relative to the folder.
    const size_t m_cut;
    bool m_rowReady = false;
    FileList::Entry m_row;
    // Folders seen only through the records below them, in byte order; at
    // most a few at a time, the folders around the row at hand.
    std::set<std::string, std::less<>> m_folders;
    bool m_has = false;
    FileList::Entry m_current;
    bool m_failed = false;
};
