/*
 * Picks fresh names until one can be taken. The maker itself reports a clash as -EEXIST, so no
 * separate check can go stale before the name is used.
 */
#include "lib/fsbase/unique-name.h"

#include <cerrno>
#include <fcntl.h>

#include "lib/fsbase/tmp-name-gen.h"

namespace {

const int kMaxTries = 100;

} // namespace

ustring FolderOf(const ustring& path)
{
    const size_t slash = path.rfind('/');
    // "a.txt" gives ".", "/a" gives "/" and "/a/b" gives "/a".
    if (slash == ustring::npos)
        return ustring(".");
    if (slash == 0)
        return ustring("/");
    return path.substr(0, slash);
}

int MakeUnique(const ustring& dir, const char* prefix, const std::function<int(const ustring&)>& make,
               ustring& path, const NameSource& next_name)
{
    for (int attempt = 0; attempt < kMaxTries; ++attempt) {
        const ustring name = next_name ? next_name() : TmpNameGen::getInstance().getTmpName();
        const ustring candidate = dir + "/" + prefix + name;
        const int r = make(candidate);
        // Only a clash is cured by another name; any other error ends the search at once.
        if (r == -EEXIST)
            continue;
        if (r >= 0)
            path = candidate;
        return r;
    }
    return -EEXIST;
}

int CreateUniqueFile(const ustring& dir, const char* prefix, mode_t mode, ustring& path,
                     const NameSource& next_name)
{
    return MakeUnique(
        dir, prefix,
        [mode](const ustring& candidate) {
            // O_EXCL turns a taken name into EEXIST, which sends MakeUnique on to the next one.
            const int fd =
                ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            return fd >= 0 ? fd : -errno;
        },
        path, next_name);
}
