/*
 * Writes a small announcement file and later deletes it only if its content is still the same. A
 * successful Write arms the removal, and Remove, also run by the destructor, disarms it.
 */
#include "client/punchd/owned-file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "lib/fsbase/atomic-file.h"

namespace {

constexpr size_t kMaxContent = 64;

// Whether the file at path holds exactly content; a link is not followed.
bool Holds(const std::string& path, const std::string& content)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // One byte more than the limit, so that a longer file reads as 65 bytes and compares unequal
    // to any content of up to 64.
    char buffer[kMaxContent + 1];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    return n >= 0 && std::string(buffer, static_cast<size_t>(n)) == content;
}

} // namespace

OwnedFile::OwnedFile(std::string path, std::string content)
    : path(std::move(path)), content(std::move(content))
{
}

OwnedFile::~OwnedFile()
{
    Remove();
}

int OwnedFile::Write()
{
    const int result = WriteFileAtomic(path, content.data(), content.size(), 0600);
    written = result == 0;
    return result;
}

void OwnedFile::Remove()
{
    if (written && Holds(path, content))
        unlink(path.c_str());
    written = false;
}
