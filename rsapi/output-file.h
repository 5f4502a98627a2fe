#pragma once

#include <memory>

#include "lib/fsbase/atomic-file.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "rsapi/xio.h"
#include "ustring/ustring.h"

namespace rsapi {

// An output of the delta engine (a copy, a signature, a delta). It is written
// under a temporary name in the target's folder and takes the target's name
// only through commit(), once the whole pass has succeeded: a failed or
// aborted pass leaves no partial file that a later step could take for a
// whole one, and a target that is also the pass's input (a file patched in
// place) is read intact to the end.
//
// A rebuildable output (a signature, a delta: what the data gives again) is
// never synced, and one whose target does not exist yet is written in its
// place, removed again by a failed pass: there is nothing earlier to keep,
// and no empty file replaced leaves a freed inode behind.
class OutputFile {
public:
    explicit OutputFile(const ustring& target, AtomicFile::Durability durability = AtomicFile::kDurable)
        : m_target(target), m_durability(durability)
    {
    }
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary (mode 0644 less the umask, writes appended); 0 or
    // -1 with "open" on standard error.
    int open();
    fd_t fd() const;
    bool isOpen() const { return m_file != nullptr || m_in_place; }
    // fsync (unless rebuildable) and close: all that can fail short of the
    // rename; 0 or -1.
    int prepare();
    // prepare (unless done), rename over the target, fsync of the folder
    // (unless rebuildable); 0 or -1.
    int commit();
    // Removes the temporary, or the target written in place.
    void discard();

private:
    ustring m_target;
    AtomicFile::Durability m_durability;
    std::unique_ptr<AtomicFile> m_file;
    // Written at the target itself: m_fd until prepared.
    bool m_in_place = false;
    DriftvaleApplication::UniqueFd m_fd;
};

} // namespace rsapi
