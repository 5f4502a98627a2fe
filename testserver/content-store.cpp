/*
 * Keeps file contents on disk under the name of their own MD4. Content comes in by two ways: Put
 * hashes pieces while writing them to a temporary file and renames that to the digest, while Adopt
 * renames a file that was measured beforehand. Both ask Folder where to write, and Find turns a
 * digest back into a path. m_lock guards the choice of folder, not the writing: threads storing
 * the same content each finish a whole file, and the last rename wins.
 */
#include "testserver/content-store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/crypto/digest.h"
#include "lib/log/logger.h"
#include "libquilcat/lib/bio/file-region.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "testserver/server-log.h"

using DriftvaleApplication::UniqueFd;

namespace {

// Also what makes a digest fit to be joined to a folder: 32 characters of 0-9 and a-f can hold no
// slash or dot. Upper-case hex is refused.
bool IsDigest(const std::string& text)
{
    if (text.size() != 32) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace

int ContentStore::Open(const std::string& dir, std::string& error)
{
    // Held through the scan below, so a thread asking for the folder waits until damaged files are
    // gone. m_dir is set last, so a failed Open does not change which folder is used.
    const std::lock_guard<std::mutex> hold(m_lock);
    // The private folder is made with the first content.
    if (dir.empty()) {
        return 0;
    }
    // An existing path of any kind passes here; the stat below then refuses one that is not a
    // folder.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make the content store " + dir + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "the content store " + dir + " is not a folder";
        return -1;
    }
    DropDamaged(dir);
    m_dir = dir;
    return 0;
}

void ContentStore::DropDamaged(const std::string& dir)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dir.c_str()), ::closedir);
    if (!folder) {
        return;
    }
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        const std::string path = dir + "/" + name;
        struct stat st {};
        // Skips whatever is not a small content file, such as an unfinished ".incoming-" file.
        // Larger files need no reading, since Adopt and Put sync them before they get their name.
        if (!IsDigest(name) || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<uint64_t>(st.st_size) > kUnsyncedLimit) {
            continue;
        }
        Content content;
        std::string error;
        if (Measure(path, content, error) != 0 || content.md4 != name) {
            LOG_WARNING(kServerLog, "the content store's %s does not hold its content; removed",
                        name.c_str());
            ::unlink(path.c_str());
        }
    }
}

int ContentStore::Folder(std::string& dir, std::string& error)
{
    // Making the folder under the lock gives two threads that store the first content at once the
    // same private folder.
    const std::lock_guard<std::mutex> hold(m_lock);
    if (m_dir.empty()) {
        if (m_private.Make("driftvale-testserver-store", error) != 0) {
            return -1;
        }
        m_dir = m_private.path();
    }
    dir = m_dir;
    return 0;
}

std::string ContentStore::dir() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_dir;
}

std::string ContentStore::LastingDir() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    // A private path means m_dir goes away with this object, so callers that keep files between
    // runs get an empty string instead.
    return m_private.path().empty() ? m_dir : std::string();
}

template <typename Fill>
int ContentStore::Put(Fill fill, Content& content, std::string& error)
{
    std::string dir;
    if (Folder(dir, error) != 0) {
        return -1;
    }
    // Made in the store's own folder so that the final rename stays on one file system and puts
    // the whole file in place at once. mkostemp writes the real name over the X's in temp.
    std::string temp = dir + "/.incoming-XXXXXX";
    const UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) {
        error = "cannot make a file in the content store " + dir + ": " + std::strerror(errno);
        return -1;
    }
    Digest md4(Digest::MD4);
    uint64_t size = 0;
    // size is both the running total and the offset of the next piece: pieces of 1000 and 500
    // bytes go to offsets 0 and 1000 and leave size at 1500.
    const auto write = [&](const void* data, size_t n) {
        md4.Update(data, n);
        size_t written = 0;
        const int w = DriftvaleApplication::FileRegion::WriteFullyAt(fd.get(), data, n, size, written);
        size += n;
        if (w != 0) {
            error = "cannot write to the content store " + dir + ": " + std::strerror(errno);
            return -1;
        }
        return 0;
    };
    int r = fill(write);
    // Must come before the rename, or a crash could leave a digest's name on a file whose bytes
    // never reached the disk.
    if (r == 0 && ::fsync(fd.get()) != 0) {
        error = "cannot write to the content store " + dir + ": " + std::strerror(errno);
        r = -1;
    }
    uint8_t digest[Digest::MAX_SIZE];
    // A length of 0 is taken to mean that the library offers no MD4.
    const size_t length = r == 0 ? md4.Final(digest) : 0;
    if (r == 0 && length == 0) {
        error = "MD4 is not available";
        r = -1;
    }
    if (r != 0) {
        ::unlink(temp.c_str());
        return -1;
    }
    content.md4 = Digest::Hex(digest, length);
    content.size = size;
    // The same bytes under the same name: a content stored twice is one file.
    if (::rename(temp.c_str(), (dir + "/" + content.md4).c_str()) != 0) {
        error = "cannot store " + content.md4 + " in " + dir + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return -1;
    }
    return 0;
}

int ContentStore::PutBytes(const std::string& bytes, Content& content, std::string& error)
{
    return Put([&](const auto& write) { return write(bytes.data(), bytes.size()); }, content, error);
}

namespace {

// The most ReadPieces hands over at once.
constexpr size_t kReadLimit = 1 << 20;

// Hands each piece of the file's bytes to take(data, n), which returns 0
// or -1: 0 at the end, or -1 (with error set when the read failed).
template <typename Take>
int ReadPieces(const std::string& path, Take take, std::string& error)
{
    const UniqueFd source(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return -1;
    }
    // Sized to the file, up to a limit, and left unfilled: a small upload
    // is read in one call, without a large buffer cleared for it.
    struct stat st {};
    // The extra byte keeps the buffer from being empty for a file of reported size 0, where read
    // would return 0 whatever the file holds. A 10-byte file gets 11 bytes: one read returns 10,
    // the next returns 0 and ends the loop.
    const size_t size = ::fstat(source.get(), &st) == 0 && st.st_size >= 0
                            ? std::min<size_t>(static_cast<size_t>(st.st_size) + 1, kReadLimit)
                            : kReadLimit;
    const std::unique_ptr<char[]> buf(new char[size]);
    for (;;) {
        const ssize_t n = ::read(source.get(), buf.get(), size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return -1;
        }
        // The end is tested first, so take never sees an empty piece; an empty file makes no call
        // and succeeds. When take fails, its own error text is left as it is.
        if (n == 0 || take(buf.get(), static_cast<size_t>(n)) != 0) {
            return n == 0 ? 0 : -1;
        }
    }
}

} // namespace

int ContentStore::PutFile(const std::string& path, Content& content, std::string& error)
{
    return Put([&](const auto& write) { return ReadPieces(path, write, error); }, content, error);
}

int ContentStore::Measure(const std::string& path, Content& content, std::string& error, std::string* small)
{
    Digest md4(Digest::MD4);
    uint64_t size = 0;
    if (small != nullptr) {
        small->clear();
    }
    const int r = ReadPieces(
        path,
        [&](const char* data, size_t n) {
            md4.Update(data, n);
            size += n;
            // size only grows, so once it passes the limit nothing is appended again. A file of
            // 65536 bytes is handed back in small; one of 65537 leaves it empty.
            if (small != nullptr && size <= kUnsyncedLimit) {
                small->append(data, n);
            } else if (small != nullptr) {
                small->clear();
            }
            return 0;
        },
        error);
    uint8_t digest[Digest::MAX_SIZE];
    const size_t length = r == 0 ? md4.Final(digest) : 0;
    if (r == 0 && length == 0) {
        error = "MD4 is not available";
    }
    if (length == 0) {
        return -1;
    }
    content.md4 = Digest::Hex(digest, length);
    content.size = size;
    return 0;
}

// On success the file is gone from path, whichever branch was taken; on failure it is still there
// for the caller.
int ContentStore::Adopt(const std::string& path, const Content& content, std::string& error,
                        Durability durability)
{
    std::string dir;
    if (Folder(dir, error) != 0) {
        return -1;
    }
    // Content over the limit is synced even when the caller asks for kKeptElsewhere, because
    // DropDamaged does not check files of that size.
    const bool synced = durability == Durability::kSynced || content.size > kUnsyncedLimit;
    // An unsynced copy never replaces one the store holds, which may be the
    // only durable one (a journal's content, say).
    if (!synced && !Find(content.md4).empty()) {
        ::unlink(path.c_str());
        return 0;
    }
    if (synced) {
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd || ::fsync(fd.get()) != 0) {
            error = "cannot sync " + path + ": " + std::strerror(errno);
            return -1;
        }
    }
    if (::rename(path.c_str(), (dir + "/" + content.md4).c_str()) == 0) {
        return 0;
    }
    // Only a move between file systems goes on to the copy, which PutFile hashes again and syncs
    // itself.
    if (errno != EXDEV) {
        error = "cannot store " + content.md4 + " in " + dir + ": " + std::strerror(errno);
        return -1;
    }
    Content copied;
    if (PutFile(path, copied, error) != 0) {
        return -1;
    }
    ::unlink(path.c_str());
    return 0;
}

int ContentStore::Restore(const std::string& md4, const std::string& bytes, std::string& error)
{
    // Relies on Open having removed damaged files, since a file found under this name is taken as
    // good without reading it.
    if (!Find(md4).empty()) {
        return 0;
    }
    Content content;
    if (PutBytes(bytes, content, error) != 0) {
        return -1;
    }
    // Checked after storing, so bytes that do not match stay in the store under their own digest,
    // and only the caller's request fails.
    if (content.md4 != md4) {
        error = "the bytes kept for " + md4 + " are the content " + content.md4;
        return -1;
    }
    return 0;
}

std::string ContentStore::Find(const std::string& md4) const
{
    if (!IsDigest(md4)) {
        return std::string();
    }
    const std::string path = dir() + "/" + md4;
    struct stat st {};
    // Without a folder the path above would point into the file system's root, so an empty dir()
    // is ruled out before stat.
    return !dir().empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : std::string();
}
