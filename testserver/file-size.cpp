/*
 * Asks stat for a file's size and leaves size untouched when that fails.
 */
#include "testserver/file-size.h"

#include <sys/stat.h>

bool FileSize(const std::string& path, uint64_t& size)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return false;
    }
    size = static_cast<uint64_t>(st.st_size);
    return true;
}
