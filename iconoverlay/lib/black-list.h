#pragma once

#include <cstdint>
#include <string>

#include "filter/dv-filter.h"

namespace IconOverlay {

// One filter file read into memory: the system filter, a session's black
// list or one of its profiles. Used on the main thread by one menu request
// or one action at a time; no locks.
class BlackList {
public:
    BlackList();
    ~BlackList();
    BlackList(const BlackList&) = delete;
    BlackList& operator=(const BlackList&) = delete;

    // Empties the filter and reads the file: 0, or -1 when it cannot be read
    // or parsed (the filter then blocks nothing).
    int Load(const std::string& path);
    // Replaces the file with the filter, through a temporary file in its
    // folder, fsynced and renamed: 0, or -1 with the old file unchanged.
    int Write(const std::string& path) const;

    // 0, or the blocking rule's code.
    int TestDirectoryPath(const std::string& path) const { return TestPath(path, true); }
    int TestFilePath(const std::string& path) const { return TestPath(path, false); }
    int TestPath(const std::string& path, bool is_directory) const;
    int TestFileSize(uint64_t size) const;
    int TestFullPathLength(uint64_t length) const;

    // The [Common] black_dir_prefix rules, the folders a user stopped
    // syncing. Paths compare without ASCII case, as the filter tests do.
    bool IsFilteredFolderRule(const std::string& path) const;
    // Appends the rule, even when it is there already: 0, or -1 out of memory.
    int InsertFilteredFolderRule(const std::string& path);
    // Removes the first equal rule, the last one taking its place: 0, or -1
    // when there is none.
    int RemoveFilteredFolderRule(const std::string& path);

private:
    Filter m_filter{};
};

// One filter's checks on an item, the first non-zero code or 0: the full
// path's length, then the relative path (and for a file its size).
int TestDirectoryFilter(const BlackList& list, const std::string& relative_path,
                        const std::string& full_path);
int TestFileFilter(const BlackList& list, const std::string& relative_path, const std::string& full_path,
                   uint64_t size);

} // namespace IconOverlay
