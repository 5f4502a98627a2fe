#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "client/core/helpers/file-helper.h"
#include "include/mutex.h"
#include "lib/fs/fs.h"
#include "ustring/ustring.h"

// Lists the folders a rescan comes to next on a thread of its own while the
// rescan compares what it has: listing a folder and stating its entries is
// about half of a rescan's time, the rules, the records and the comparison
// the rest, so that each side seldom waits for the other. It holds at most
// kAhead listings not yet taken and has one folder open at a time; like
// FileHelper::ListFolder, it follows no link. The thread starts with the
// first folders given and stops when the object goes.
class FolderLookAhead {
public:
    // What a folder held when it was listed, in the file system's order.
    struct Listing {
        FileHelper::Listing state = FileHelper::Listing::kRead;
        std::vector<DIR_ENTRY> entries;
    };
    // Enough to cover the folders taken while one is read; more would only
    // hold listings longer.
    static constexpr size_t kAhead = 4;

    // walk_flags as FileHelper::ListFolder takes them.
    explicit FolderLookAhead(int walk_flags);
    // Stops the thread; a folder it is reading is left partly read.
    ~FolderLookAhead();
    FolderLookAhead(const FolderLookAhead&) = delete;
    FolderLookAhead& operator=(const FolderLookAhead&) = delete;

    // Full paths of folders to be taken next, in the order they will be:
    // they go before those given earlier and not read yet, as a depth-first
    // walk comes to them.
    void Ahead(const std::vector<ustring>& folders) EXCLUDES(m_mutex);
    // The listing of the folder at full_path: the one read ahead, waited for
    // while it is being read, or else read now on the caller's thread.
    Listing Take(const ustring& full_path) EXCLUDES(m_mutex);
    // Drops what waits to be read or taken: the walk has ended.
    void Clear() EXCLUDES(m_mutex);

private:
    void Run() EXCLUDES(m_mutex);
    Listing Read(const ustring& full_path) const;

    const int m_flags;
    std::atomic<bool> m_stopping{false};
    Mutex m_mutex;
    CondVar m_changed;
    std::deque<ustring> m_queue GUARDED_BY(m_mutex);
    std::map<ustring, Listing> m_done GUARDED_BY(m_mutex);
    // The folder being read ahead; empty when none is.
    ustring m_reading GUARDED_BY(m_mutex);
    bool m_stop GUARDED_BY(m_mutex) = false;
    std::thread m_thread;
};
