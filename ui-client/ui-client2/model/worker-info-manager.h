#pragma once

#include <cstdint>
#include <set>

#include <QtGlobal>

#include "include/mutex.h"
#include "ustring/ustring.h"

// The files in transfer, as the daemon's status replies list them, with a
// rate worked out between two replies.
class WorkerInfoManager {
public:
    struct process_file_t {
        quint64 sess_id = 0;
        ustring file_name;
        ustring action; // "uploading" or a download
        uint64_t transfered_total_bytes = 0;
        uint64_t total_bytes = 0;
        uint32_t last_update_time = 0; // seconds since the epoch
        double rate = 0;               // bytes per second
        double progress = 0;           // per cent

        // By task, then by name byte-wise.
        bool operator<(const process_file_t& other) const;
        bool operator>(const process_file_t& other) const;
        // The same task, and the same name unless other's is empty.
        bool operator==(const process_file_t& other) const;
    };
    using FileSet = std::set<process_file_t>;

    // Seconds since the epoch; the system's clock unless a test sets one.
    using Clock = uint32_t (*)();
    explicit WorkerInfoManager(Clock clock = nullptr);

    FileSet getProcessFileList() const;
    void clear();
    void removeBySession(quint64 sess_id);
    // Replaces the set by the daemon's latest list: each entry's progress
    // and time filled in, its rate carried from the entry it follows.
    void merge(const FileSet& list);

private:
    const Clock m_clock;
    mutable Mutex m_mutex;
    FileSet m_process_file_list GUARDED_BY(m_mutex);
};
