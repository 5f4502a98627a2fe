#pragma once

#include <mutex>

#include "ustring/ustring.h"

// The process's source of short random names for temporary files: 8
// characters of "0-9a-zA-Z-_". The names are unpredictable but not unique by
// themselves: whoever creates a file under one must do so exclusively
// (see unique-name.h).
class TmpNameGen {
public:
    static TmpNameGen& getInstance();

    // Safe from any thread.
    ustring getTmpName();
    // dir + "/" + getTmpName(); nothing is created.
    ustring getTmpPath(const ustring& dir);

    TmpNameGen(const TmpNameGen&) = delete;
    TmpNameGen& operator=(const TmpNameGen&) = delete;

private:
    TmpNameGen();

    unsigned char m_s_box[256];
    unsigned char m_key[256];
    unsigned char m_buffer[6];

    static std::mutex m_lock;
};
