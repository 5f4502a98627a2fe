/*
 * Derives the permission bits of downloaded files from the process umask and the execute flag.
 */
#include "client/core/handlers/internal/file-mode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace FileMode {

uint32_t ReadUmask()
{
    // The strictest usual mask stands in when the status file or its line cannot be read. Reading
    // it there avoids umask(), which can only report the mask by changing it for all threads.
    uint32_t umask = 077;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, "Umask:", 6) == 0) {
                char* end = nullptr;
                const unsigned long value = std::strtoul(line + 6, &end, 8);
                if (end != line + 6)
                    umask = static_cast<uint32_t>(value) & 0777;
                break;
            }
        std::fclose(status);
    }
    return umask;
}

uint32_t ProcessUmask()
{
    // Read once per process; a later change of the umask is not noticed.
    static const uint32_t umask = ReadUmask();
    return umask;
}

uint32_t PlacedFileMode(uint32_t umask, bool executable)
{
    return WithExecBits(0666 & ~umask, executable);
}

uint32_t WithExecBits(uint32_t mode, bool executable)
{
    // Execute follows read: 0640 becomes 0750, and 0644 becomes 0755. Without the flag 0755 drops
    // to 0644.
    const uint32_t kept = mode & ~static_cast<uint32_t>(0111);
    return executable ? kept | ((mode & 0444) >> 2) : kept;
}

} // namespace FileMode
