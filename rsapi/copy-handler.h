#pragma once

#include <cstddef>

#include "rsapi/output-file.h"
#include "rsapi/xio.h"
#include "ustring/ustring.h"

namespace rsapi {

// Writes the streamed data to a file; each chunk's write runs in the
// background while the other handlers work on the same chunk.
class CopyHandler {
public:
    explicit CopyHandler(const ustring& file) : out(file) {}

    int begin();
    int update(const void* buffer, size_t length);
    int wait();
    int end();
    // Puts the finished copy on disk under its temporary name.
    int prepare() { return out.prepare(); }
    // Moves the finished copy into place; only after a whole, successful pass.
    int commit() { return out.commit(); }
    // Removes the unfinished output of a failed pass.
    void discard() { out.discard(); }

private:
    OutputFile out;
    fd_aio_t aio; // after `out`: it waits for its write before the file goes
};

} // namespace rsapi
