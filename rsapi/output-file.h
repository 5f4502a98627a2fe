#pragma once

#include <memory>

#include "lib/fsbase/atomic-file.h"
#include "rsapi/xio.h"
#include "ustring/ustring.h"

namespace rsapi {

// An output of the delta engine (a copy, a signature, a delta). It is written
// under a temporary name in the target's folder and takes the target's name
// only through commit(), once the whole pass has succeeded: a failed or
// aborted pass leaves no partial file that a later step could take for a
// whole one, and a target that is also the pass's input (a file patched in
// place) is read intact to the end.
class OutputFile {
public:
    explicit OutputFile(const ustring& target) : m_target(target) {}

    // Creates the temporary (mode 0644 less the umask, writes appended); 0 or
    // -1 with "open" on standard error.
    int open();
    fd_t fd() const { return fd_t{m_file ? m_file->fd() : -1}; }
    bool isOpen() const { return m_file != nullptr; }
    // fsync and close: all that can fail short of the rename; 0 or -1.
    int prepare();
    // prepare (unless done), rename over the target, fsync of the folder;
    // 0 or -1.
    int commit();
    // Removes the temporary.
    void discard() { m_file.reset(); }

private:
    ustring m_target;
    std::unique_ptr<AtomicFile> m_file;
};

} // namespace rsapi
