#include "lib/conflict/no-replace-rename.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

int RenameNoReplace(const ustring& from, const ustring& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL is also what moving a folder into itself gives; the link then
    // fails on its own, so the fallback needs no other test.
    if (errno == EINVAL || errno == ENOSYS)
        return LinkNoReplace(from, to);
    return -errno;
}

int LinkNoReplace(const ustring& from, const ustring& to)
{
    // No AT_SYMLINK_FOLLOW: a link is moved as itself, like rename does.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
        return -errno;
    if (::unlink(from.c_str()) != 0) {
        const int err = errno;
        ::unlink(to.c_str());
        return -err;
    }
    return 0;
}

int RenameExchange(const ustring& a, const ustring& b)
{
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : -errno;
}
