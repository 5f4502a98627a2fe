#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/daemon-services/registry.h"
#include "client/core/handlers/internal/folder-look-ahead.h"
#include "client/core/handlers/internal/walk-entry-filter.h"
#include "client/core/helpers/file-helper.h"
#include "client/filelist/entry-stream.h"
#include "ustring/ustring.h"

// The disk side of a rescan, listed a folder at a time as the comparison
// reaches it: the entries below the rescanned folder that the session's
// rules let through, in the stream order (descending bytes of the relative
// paths), with their mtime and size. It holds the sorted listings of the
// folders from the rescanned one down to the entry at hand, never the
// whole tree. The folders it comes to next are listed ahead on a thread
// of its own (FolderLookAhead), at most a few of them, one at a time.
//
// A folder that cannot be listed (or only partly) is noted with a WARNING:
// Unlisted() then covers everything below it. At its end or Close(),
// whichever comes first, the stream checks that the session's folder is
// still the one it was set up on; when not, the listing may have seen only
// part of the tree, and the stream has failed (LostRoot() tells why). An
// abort found set fails it too.
class DiskEntries : public EntryStream {
public:
    // folder: the rescanned folder, session-relative ("/" for the sync
    // folder); full_path: the same on disk. The stream is empty until List.
    DiskEntries(const Registry::Entry& entry, const ustring& folder, const ustring& full_path,
                size_t watch_root_len, int worker_id, bool even_mtime, const int* abort_flag);
    DiskEntries(const DiskEntries&) = delete;
    DiskEntries& operator=(const DiskEntries&) = delete;

    // Lists the rescanned folder and moves to the first entry: how the
    // listing went. kUnreadable leaves the stream empty; the folder itself
    // then tells nothing.
    FileHelper::Listing List();

    const FileList::Entry* Current() const override { return m_has ? &m_current : nullptr; }
    void Next() override;
    void Close() override;
    bool Failed() const override { return m_aborted || m_lost_root != 0; }
    bool Unlisted(std::string_view path) const override;

    // What the session folder's check at the end found (LocalFolder::
    // CheckSessionRoot); 0 while the stream has not ended.
    int LostRoot() const { return m_lost_root; }

private:
    // A listed name, or the place of a folder's contents: a folder "n" is
    // listed twice, as "n" and as "n/", which sorts where the paths below
    // it do among its siblings' ("n-1" < "n/x" < "n0").
    struct Item {
        std::string key;
        uint32_t mtime = 0;
        uint64_t size = 0;
        enum Kind : uint8_t { kFile, kFolder, kContents } kind = kFile;
    };
    // One listed folder: its path relative to the rescanned one ("" for
    // that one itself), and its items in ascending order; those below next
    // are still to come.
    struct Level {
        std::string path;
        std::vector<Item> items;
        size_t next = 0;
    };

    FileHelper::Listing ListFolder(std::string path);
    // Moves to the next entry, listing the folders on the way.
    void Advance();
    // Lets the listings go and, once, checks the session's folder.
    void End();

    // A copy: it keeps the session's rule objects alive for the walk.
    const Registry::Entry m_reg;
    const ustring m_folder;
    const ustring m_full_path;
    const int m_worker_id;
    const int m_walk_flags;
    const int* const m_abort;
    const bool m_debug;
    WalkEntryFilter m_filter;
    std::vector<Level> m_levels;
    // Reads the folders ahead of the walk.
    FolderLookAhead m_ahead;
    // The folders whose listing is missing or partial, relative.
    std::vector<std::string> m_unlisted;
    bool m_has = false;
    bool m_ended = false;
    bool m_aborted = false;
    int m_lost_root = 0;
    FileList::Entry m_current;
};
