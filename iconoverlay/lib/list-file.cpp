/*
 * Writes a target folder and source paths as lines of a new temporary file. The lines are checked
 * and gathered in memory first, so a path that cannot be carried fails before any file exists.
 */
#include "iconoverlay/lib/list-file.h"

#include <unistd.h>

#include <cerrno>

#include "iconoverlay/lib/extension-log.h"

namespace IconOverlay {

namespace {

bool WriteAll(int fd, const std::string& bytes)
{
    // write may take fewer bytes than asked, so each round goes on from done; a result of 0 counts
    // as failure, or the loop could spin.
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool CanCarryInListFile(const std::string& path)
{
    return path.find('\n') == std::string::npos;
}

int WriteListFile(const std::string& folder, const std::string& target, const std::vector<std::string>& files,
                  std::string& path)
{
    if (!CanCarryInListFile(target))
        return -1;
    std::string bytes = target + "\n";
    for (const std::string& file : files) {
        if (!CanCarryInListFile(file)) {
            DFVL_LOG(LOG_ERR, "a selected path holds a line feed, nothing is copied\n");
            return -1;
        }
        bytes += file + "\n";
    }
    // mkstemp puts the real name in place of the X's, so name must be writable.
    std::string name = folder + "/quildfvl_XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        DFVL_LOG(LOG_ERR, "mkstemp '%s' failed: %d\n", name.c_str(), errno);
        return -1;
    }
    const bool written = WriteAll(fd, bytes);
    // close runs first so that the descriptor is released even after a failed write.
    if (::close(fd) != 0 || !written) {
        DFVL_LOG(LOG_ERR, "cannot write the list file '%s'\n", name.c_str());
        ::unlink(name.c_str());
        return -1;
    }
    path = name;
    return 0;
}

} // namespace IconOverlay
