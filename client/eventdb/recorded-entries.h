#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/eventdb/path-range.h"
#include "client/filelist/entry-stream.h"
#include "ustring/ustring.h"

class FileEventDB;

// The records of what exists below a folder, read from the database as the
// rescan compares them, in the path index's order a page of rows at a time;
// the tree is never held whole. A folder that has no record of its own but
// records below it comes as a folder with empty attributes, as a list built
// from the records would hold it. A path that is not "/" and names (an empty
// name, a trailing "/") is skipped with a WARNING: the diff then finds the
// file new on the disk rather than gone.
//
// Each page is one short read down the path index, below the last path the
// page before read, under the database's lock, which is let go between
// pages: the rescan reads the disk between the rows, and a lock held from
// the first row to the last would stall every other user of the database
// for the whole walk. A record another thread writes or removes between two
// pages shows as it then is when its path lies below the last one read, and
// has been passed already otherwise; the stream stays strictly descending
// either way.
class RecordedEntries : public EntryStream {
public:
    // Small enough that a page holds the lock for about 0.2 ms, big enough
    // that each page's statement, some 3 us, adds under 2% to the stream
    // (dv_eventdb_bench's StreamRecorded).
    static constexpr size_t kPageRows = 256;

    // folder is session-relative, "/" for the sync folder; a page holds
    // page_rows rows, 1 at the least.
    RecordedEntries(FileEventDB& db, const ustring& folder, size_t page_rows = kPageRows);
    ~RecordedEntries() override;
    RecordedEntries(const RecordedEntries&) = delete;
    RecordedEntries& operator=(const RecordedEntries&) = delete;

    const FileList::Entry* Current() const override { return m_has ? &m_current : nullptr; }
    void Next() override;
    void Close() override;
    bool Failed() const override { return m_failed; }

private:
    // A row as the statement gives it, its path whole.
    struct Row {
        std::string path;
        int flag = 0;
        uint32_t mtime = 0;
        uint64_t size = 0;
        std::string acl_hash;
    };
    // What the rows after m_page hold: more, none, or a failure to report
    // once m_page is given.
    enum class Source { kMore, kEnd, kFailed };

    // Reads the page below m_range.high into m_page.
    void ReadPage();
    // Reads the next usable row into m_row; false at the end or on failure.
    bool Fetch();
    // The row's folders not yet met wait for their place.
    void AwaitFolders(std::string_view path);

    FileEventDB& m_db;
    const size_t m_pageRows;
    // What each record's path loses to become relative to the folder.
    const size_t m_cut;
    // ?1 and ?2 of the next page: the range below the folder, its top the
    // last path read once a page has been.
    PathRange m_range;
    Source m_source = Source::kMore;
    std::vector<Row> m_page;
    size_t m_pageNext = 0;
    bool m_rowReady = false;
    FileList::Entry m_row;
    // Folders seen only through the records below them, in byte order; at
    // most a few at a time, the folders around the row at hand.
    std::set<std::string, std::less<>> m_folders;
    bool m_has = false;
    FileList::Entry m_current;
    bool m_failed = false;
};
