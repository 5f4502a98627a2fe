#include "lib/conflict/no-replace-rename.h"

#include <cerrno>
#include <cstdio>

int RenameNoReplace(const ustring& from, const ustring& to, LocalFs& fs)
{
    const int r = fs.Rename(from, to, RENAME_NOREPLACE);
    // EINVAL is also what moving a folder into itself gives; the link then
    // fails on its own, so the fallback needs no other test.
    if (r == -EINVAL || r == -ENOSYS)
        return LinkNoReplace(from, to, fs);
    return r;
}

int LinkNoReplace(const ustring& from, const ustring& to, LocalFs& fs)
{
    // The link is made as itself, like rename moves it.
    const int r = fs.Link(from, to);
    if (r != 0)
        return r;
    const int removed = fs.Remove(from, false);
    if (removed != 0)
        fs.Remove(to, false);
    return removed;
}

int RenameExchange(const ustring& a, const ustring& b, LocalFs& fs)
{
    return fs.Rename(a, b, RENAME_EXCHANGE);
}
