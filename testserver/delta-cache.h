#pragma once

#include <mutex>
#include <string>

#include "testserver/content-store.h"
#include "testserver/private-folder.h"

// Deltas between two contents of the store, made by the client's own delta
// engine in the format the client patches with (and `rdiff patch` reads):
// the signature of the base in blocks of 2048 bytes with 8-byte strong sums,
// then the delta of the new content against it. Each signature and delta is
// made once and kept: in the folder "deltas" of a store the caller gave, so
// that a resume token pinned to a delta finds it after a restart, else in a
// private folder until the server stops. Safe to use from every connection
// thread at once; deltas are made one at a time.
class DeltaCache {
public:
    explicit DeltaCache(const ContentStore& store) : m_store(store) {}
    DeltaCache(const DeltaCache&) = delete;
    DeltaCache& operator=(const DeltaCache&) = delete;

    // The delta that turns content base into content target: 0 with its
    // file in path, or -1 with the reason in error (a content the store
    // lacks, a failed pass).
    int Delta(const std::string& base, const std::string& target, std::string& path, std::string& error);

private:
    const ContentStore& m_store;
    // The folder, made on first use: 0, or -1 with the reason in error.
    int Folder(std::string& error);

    std::mutex m_lock;
    std::string m_path;
    PrivateFolder m_private;
};
