#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "libquilcat/lib/io/unique-fd.h"
#include "protocol/pobject.h"

// The server's own record of every change of its state, so that a server
// killed and started again on the same store answers as it did before:
// the same changes under the same sync ids, the same resume tokens, and
// nothing a client was told forgotten. It is a file of pieces, each the
// entries one change of state made ({kind: value}, e.g. {"change": ...}),
// written whole or not at all: a piece cut short by the end of the process
// is dropped when the file is opened again. Each part of the server keeps
// its own kinds of entry and takes them back through the restorer it
// names. A state that is never opened keeps nothing. Safe to use from
// every thread at once.
class StateFile {
public:
    // Takes one entry's value back into its part: 0, or -1 with the reason
    // in error.
    using Restore = std::function<int(const PObject& value, std::string& error)>;

    StateFile() = default;
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    // Before Open: the part that takes back the entries of this kind.
    void OnRestore(const std::string& kind, Restore restore);
    // Opens the file (made 0600 when missing), hands every entry it holds
    // to the restorer of its kind in the order they were written, and drops
    // a last piece cut short: 0, or -1 with the reason in error (a damaged
    // piece before the last, an entry no part takes, or one its part
    // refuses).
    int Open(const std::string& path, std::string& error);
    bool IsOpen() const;
    // Writes the entries as one piece and returns its number for Sync; 0
    // when the state is not open (nothing is kept). Pieces that depend on
    // one another are written in their order by their part. A piece that
    // cannot be written ends the process: a server that cannot keep what it
    // was told must not answer as if it had.
    uint64_t Write(const PObject::array_type& entries);
    // Once this returns the pieces up to number are on disk; one flush
    // serves every piece written before it began.
    void Sync(uint64_t number);
    // The number of the last piece written (0: none since Open).
    uint64_t Written() const;

private:
    std::map<std::string, Restore> m_restore;
    mutable std::mutex m_lock;
    std::string m_path;
    DriftvaleApplication::UniqueFd m_fd;
    uint64_t m_end = 0;
    uint64_t m_written = 0;
    // Held while a flush runs, so that callers wait for it rather than
    // start one more.
    std::mutex m_sync_lock;
    uint64_t m_synced = 0;
};
