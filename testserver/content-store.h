#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "testserver/private-folder.h"

// The bytes of every file version the server holds: one file per content,
// named by the content's MD4 (32 lower-case hex digits), never changed once
// there and never removed while the server runs, so every old version stays
// at hand for resumed transfers and deltas. A store opened on a folder of
// the caller's keeps it; without one, a private folder (0700, under $TMPDIR)
// is made on first use and removed with the object. Safe to use from every
// connection thread at once.
class ContentStore {
public:
    // One content: its digest and its size in bytes.
    struct Content {
        std::string md4;
        uint64_t size = 0;
    };

    ContentStore() = default;
    ContentStore(const ContentStore&) = delete;
    ContentStore& operator=(const ContentStore&) = delete;

    // Keeps the content in dir (made 0700 when missing; empty: a private
    // folder): 0, or -1 with the reason in error. Call before any Put.
    int Open(const std::string& dir, std::string& error);
    // Stores these bytes: 0 with content set, or -1 with the reason in error.
    int PutBytes(const std::string& bytes, Content& content, std::string& error);
    // Stores a copy of the file's bytes as they are now: 0 with content set,
    // or -1 with the reason in error.
    int PutFile(const std::string& path, Content& content, std::string& error);
    // Takes over a file of the server's own (one received, one it made)
    // whose bytes Measure has just given as content: synced and renamed into
    // the store, or copied and removed where it lies on another file system.
    // 0, or -1 with the reason in error.
    int Adopt(const std::string& path, const Content& content, std::string& error);
    // The digest and size of the file's bytes, in one read: 0, or -1 with
    // the reason in error.
    static int Measure(const std::string& path, Content& content, std::string& error);
    // The file that holds the content of this digest; empty when the store
    // has none.
    std::string Find(const std::string& md4) const;
    // The store's folder; empty before Open and the first Put.
    std::string dir() const;
    // The folder Open was given, which outlives the server; empty for a
    // private one.
    std::string LastingDir() const;

private:
    // Writes what fill produces to a temporary file of the folder, then
    // renames it to its digest. fill(write) calls write(data, n) for each
    // piece and returns 0, or -1 with error set.
    template <typename Fill>
    int Put(Fill fill, Content& content, std::string& error);
    // The folder, made private when none was opened: 0 or -1.
    int Folder(std::string& dir, std::string& error);

    mutable std::mutex m_lock;
    std::string m_dir;
    PrivateFolder m_private;
};
