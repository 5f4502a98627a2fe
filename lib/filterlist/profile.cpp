/*
 * Binds one rule file to its black list and its MD5. LoadFromFile fills both, and the tests then
 * pass straight to the black list.
 */
#include "lib/filterlist/profile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "lib/crypto/digest.h"
#include "libquilcat/lib/io/unique-fd.h"

using DriftvaleApplication::UniqueFd;

std::string CalFileMD5(const std::string& path)
{
    Digest md5(Digest::MD5);
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd) {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buf, sizeof buf);
            if (n == 0)
                break;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // Throws away what was hashed before the read failed, so that the Final below
                // yields the MD5 of empty input. This relies on Final leaving the digest ready to
                // start again.
                uint8_t discard[Digest::MAX_SIZE];
                md5.Final(discard);
                break;
            }
            md5.Update(buf, static_cast<size_t>(n));
        }
    }
    uint8_t digest[Digest::MAX_SIZE];
    const size_t size = md5.Final(digest);
    return Digest::Hex(digest, size);
}

Profile::Profile() : _id(0) {}

Profile::~Profile() = default;

int Profile::LoadFromFile(const std::string& path)
{
    if (!_black_list)
        _black_list = std::make_unique<BlackList2>();
    // The result of Load is not looked at: path and MD5 are recorded even for a file without
    // usable rules.
    _black_list->Load(path);
    _md5 = CalFileMD5(path);
    _path = path;
    return 0;
}

int Profile::TestFilePath(const ustring& path) const
{
    // No black list exists until LoadFromFile has run, and 0 means not blocked.
    return _black_list ? _black_list->TestFilePath(path) : 0;
}

int Profile::TestDirectoryPath(const ustring& path) const
{
    return _black_list ? _black_list->TestDirectoryPath(path) : 0;
}

int Profile::TestFileSize(uint64_t size) const
{
    return _black_list ? _black_list->TestFileSize(size) : 0;
}

int Profile::TestFullPathSize(uint64_t length) const
{
    return _black_list ? _black_list->TestFullPathSize(length) : 0;
}
