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

    // Content up to this size may be adopted unsynced when the caller keeps
    // its bytes somewhere durable of its own (the server's state) and gives
    // them to Restore after a restart.
    static constexpr uint64_t kUnsyncedLimit = 64 << 10;
    // How Adopt leaves the file: made durable itself, or left to the
    // caller's own copy of the bytes (at most kUnsyncedLimit of them).
    enum class Durability { kSynced, kKeptElsewhere };

    // Keeps the content in dir (made 0700 when missing; empty: a private
    // folder): 0, or -1 with the reason in error. Call before any Put. A
    // file of the folder small enough to have been adopted unsynced whose
    // bytes are not the content its name gives (a machine stopped before
    // they reached the disk) is removed.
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
    int Adopt(const std::string& path, const Content& content, std::string& error,
              Durability durability = Durability::kSynced);
    // Stores the bytes kept for an adopted file that the folder lost: 0
    // (also when it holds them), or -1 with the reason in error.
    int Restore(const std::string& md4, const std::string& bytes, std::string& error);
    // The digest and size of the file's bytes, in one read: 0, or -1 with
    // the reason in error. With small, also the bytes themselves when they
    // number at most kUnsyncedLimit (else it is left empty).
    static int Measure(const std::string& path, Content& content, std::string& error,
                       std::string* small = nullptr);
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
    // Removes the small files of the folder whose bytes are not their name's.
    static void DropDamaged(const std::string& dir);

    mutable std::mutex m_lock;
    std::string m_dir;
    PrivateFolder m_private;
};
