#pragma once

// How many transactions a daemon committed to each of its databases, when
// the last one was, and how many fsyncs it made: the counter file the
// preloaded library dv_commit_counter adds to (see
// commit-counter-preload.cpp). Environment() goes into the daemon's
// environment; Read(n) is the commit count so far of the n-th suffix
// matched.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp-dir.h"

namespace dvtest {

class CommitCounter {
public:
    // library: the path of dv_commit_counter; match: the ends of the
    // database paths counted, separated by ':' ("event-db.sqlite"); a path
    // counts for the first it ends in (".sqlite" last: all the others).
    CommitCounter(std::string library, std::string match);

    // "LD_PRELOAD=...", "DV_COMMIT_COUNT_FILE=...", "DV_COMMIT_COUNT_MATCH=..."
    std::vector<std::string> Environment() const;
    // Sets them in this process's environment, for the children it starts;
    // without preload the library is left out, for a process that counts
    // its own commits (linked with dv_commit_hook; before its first
    // database is opened).
    void Export(bool preload = true) const;
    uint64_t Read(size_t database = 0) const;
    // The fsync and fdatasync calls so far.
    uint64_t Fsyncs() const;
    // When the last commit was; the clock's epoch before the first.
    std::chrono::steady_clock::time_point LastCommit() const;

private:
    uint64_t Slot(size_t slot) const;

    TempDir m_dir;
    const std::string m_library;
    const std::string m_match;
    const std::string m_file;
};

} // namespace dvtest
