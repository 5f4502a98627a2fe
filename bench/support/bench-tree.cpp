/*
 * Builds trees of reproducible pseudo-random files and tells when another tree has become equal to
 * one. The writers all go through WriteFrom, so a seed and a size settle a file's content. On the
 * comparing side, Summarize gives cheap totals while SameContent goes down both trees in step and
 * reads the bytes. AwaitSameContent polls with the first and confirms with the second, while the
 * actual tree may still be changing.
 */
#include "bench/support/bench-tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace dvtest {
namespace {

constexpr size_t kChunk = 1 << 20;

// xorshift64*: fast, and different for every seed.
class Bytes {
public:
    // The seed is widened before the shift so that none of its bits are lost. The state is never
    // zero, which xorshift could not leave: the low 17 bits of the constant differ from the 1 they
    // are combined with.
    explicit Bytes(uint32_t seed) : state(0x9E3779B97F4A7C15ULL ^ (static_cast<uint64_t>(seed) << 17 | 1)) {}
    void Fill(std::vector<char>& buffer, size_t n)
    {
        // Each step yields eight bytes, lowest first; when n is no multiple of 8, the rest of the
        // last word is dropped. n must not exceed the buffer's size.
        for (size_t i = 0; i < n; i += 8) {
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            const uint64_t v = state * 0x2545F4914F6CDD1DULL;
            for (size_t b = 0; b < 8 && i + b < n; ++b)
                buffer[i + b] = static_cast<char>(v >> (8 * b));
        }
    }

private:
    uint64_t state;
};

int WriteFrom(int fd, uint64_t size, uint32_t seed)
{
    Bytes bytes(seed);
    std::vector<char> buffer(kChunk);
    // A size of 0 writes nothing and succeeds. Otherwise 2.5 MiB goes out as chunks of 1, 1 and
    // 0.5 MiB, the generator's state carrying on from one to the next.
    for (uint64_t done = 0; done < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - done));
        bytes.Fill(buffer, n);
        // write may take fewer bytes than asked, so the rest is offered again from where it
        // stopped.
        for (size_t off = 0; off < n;) {
            const ssize_t w = ::write(fd, buffer.data() + off, n - off);
            if (w <= 0)
                return -1;
            off += static_cast<size_t>(w);
        }
        done += n;
    }
    return 0;
}

// The names in folder that skip keeps, sorted.
std::vector<std::string> Names(const std::string& folder, const SkipName& skip)
{
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    // A folder that cannot be opened gives no names, so a tree not created yet sums up to zeros.
    if (!d)
        return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && !(skip && skip(name)))
            names.push_back(name);
    }
    ::closedir(d);
    // readdir promises no order; sorting lets SameFolder compare the two lists directly.
    std::sort(names.begin(), names.end());
    return names;
}

void Walk(const std::string& folder, const SkipName& skip, TreeSummary& summary)
{
    for (const std::string& name : Names(folder, skip)) {
        const std::string path = folder + "/" + name;
        struct stat st;
        // An entry can vanish between the listing and this call while a tool is working on the
        // tree.
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            ++summary.folders;
            Walk(path, skip, summary);
        } else if (S_ISREG(st.st_mode)) {
            ++summary.files;
            summary.bytes += static_cast<uint64_t>(st.st_size);
        }
    }
}

// The kind of what path names: 'd', 'f', 'o' (another kind) or 0 (none).
char Kind(const std::string& path, uint64_t& size)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return 0;
    size = static_cast<uint64_t>(st.st_size);
    return S_ISDIR(st.st_mode) ? 'd' : S_ISREG(st.st_mode) ? 'f' : 'o';
}

// Compares one level by names, then kinds, then content, going down into sub-folders. Entries that
// are neither folder nor regular file, links among them, need only agree in name and in being of
// such a kind.
bool SameFolder(const std::string& expected, const std::string& actual, const SkipName& skip)
{
    const std::vector<std::string> names = Names(expected, skip);
    if (names != Names(actual, skip))
        return false;
    for (const std::string& name : names) {
        uint64_t expected_size = 0, actual_size = 0;
        const char kind = Kind(expected + "/" + name, expected_size);
        if (kind != Kind(actual + "/" + name, actual_size))
            return false;
        if (kind == 'd' && !SameFolder(expected + "/" + name, actual + "/" + name, skip))
            return false;
        // The sizes come first, so files of different length are told apart without being read.
        if (kind == 'f' &&
            (expected_size != actual_size || !SameBytes(expected + "/" + name, actual + "/" + name)))
            return false;
    }
    return true;
}

// Owns one read-only descriptor and closes it at the end of its scope; a copy would close it
// twice, so copying is deleted. O_NOFOLLOW makes opening a link fail, which leaves fd at -1, to be
// checked before Fill.
class ReadFd {
public:
    explicit ReadFd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) {}
    ~ReadFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    ReadFd(const ReadFd&) = delete;
    ReadFd& operator=(const ReadFd&) = delete;
    // Fills buffer as far as the file goes: the bytes read, -1 on an error.
    ssize_t Fill(std::vector<char>& buffer) const
    {
        size_t got = 0;
        // Going on after short reads means that less than a full buffer can only be the end of the
        // file, which SameBytes depends on.
        while (got < buffer.size()) {
            const ssize_t r = ::read(fd, buffer.data() + got, buffer.size() - got);
            if (r < 0)
                return -1;
            if (r == 0)
                break;
            got += static_cast<size_t>(r);
        }
        return static_cast<ssize_t>(got);
    }
    const int fd;
};

} // namespace

int WriteSeededFile(const std::string& path, uint64_t size, uint32_t seed)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    const int r = WriteFrom(fd, size, seed);
    // The descriptor is closed even after a failed write, and an error reported only by close also
    // counts as failure.
    return ::close(fd) == 0 ? r : -1;
}

int EditSeeded(const std::string& path, uint64_t offset, uint64_t length, uint32_t seed)
{
    // Without O_CREAT or O_TRUNC the file must exist already, and the bytes outside the edited
    // range stay as they are.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int r = ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : WriteFrom(fd, length, seed);
    return ::close(fd) == 0 ? r : -1;
}

int MakeSmallFiles(const std::string& root, unsigned files, unsigned folders, uint64_t size, uint32_t seed)
{
    char name[32];
    for (unsigned f = 0; f < folders; ++f) {
        std::snprintf(name, sizeof name, "/d%04u", f);
        // An existing folder fails too, so root must exist and hold none of these folders yet.
        if (::mkdir((root + name).c_str(), 0755) != 0)
            return -1;
    }
    for (unsigned i = 0; i < files; ++i) {
        // Files are dealt out in turn: with 2 folders, file 3 becomes /d0001/f000003.
        std::snprintf(name, sizeof name, "/d%04u/f%06u", folders ? i % folders : 0, i);
        // With no folders the name begins with "/d0000"; skipping those 6 characters leaves
        // "/f000003", directly in root.
        const std::string path = folders ? root + name : root + (name + 6);
        // A call uses the seeds from seed to seed + files - 1; another call whose range overlaps
        // would repeat contents.
        if (WriteSeededFile(path, size, seed + i) != 0)
            return -1;
    }
    return 0;
}

int MakeLargeFiles(const std::string& root, unsigned count, uint64_t size, uint32_t seed)
{
    for (unsigned i = 0; i < count; ++i)
        if (WriteSeededFile(root + "/large" + std::to_string(i), size, seed + i) != 0)
            return -1;
    return 0;
}

TreeSummary Summarize(const std::string& root, const SkipName& skip)
{
    TreeSummary summary;
    Walk(root, skip, summary);
    return summary;
}

bool SameContent(const std::string& expected, const std::string& actual, const SkipName& skip)
{
    uint64_t size = 0;
    return Kind(expected, size) == 'd' && Kind(actual, size) == 'd' && SameFolder(expected, actual, skip);
}

double AwaitSameContent(const std::string& expected, const std::string& actual, const SkipName& skip,
                        std::chrono::steady_clock::time_point start, int limit_s)
{
    // Taken once, so expected must not change during the wait.
    const TreeSummary want = Summarize(expected, skip);
    for (;;) {
        const auto walk = std::chrono::steady_clock::now();
        const TreeSummary now = Summarize(actual, skip);
        const auto walked = std::chrono::steady_clock::now();
        // The time returned is that of the end of the matching walk, so the byte comparison after
        // it is not charged to the tool measured.
        if (now.files == want.files && now.bytes == want.bytes && now.folders == want.folders &&
            SameContent(expected, actual, skip))
            return std::chrono::duration<double>(walked - start).count();
        // Tested only after a failed comparison: a tree that already matches is accepted even past
        // the limit.
        if (walked - start > std::chrono::seconds(limit_s))
            return -1;
        // A walk of a large tree costs a core while it runs: the tool
        // measured gets about nine tenths of the time (the wait stays within
        // 2 s, the error of the figure with it).
        std::this_thread::sleep_for(std::clamp<std::chrono::steady_clock::duration>(
            9 * (walked - walk), std::chrono::milliseconds(50), std::chrono::seconds(2)));
    }
}

bool SameBytes(const std::string& a, const std::string& b)
{
    const ReadFd fa(a), fb(b);
    if (fa.fd < 0 || fb.fd < 0)
        return false;
    std::vector<char> ba(kChunk), bb(kChunk);
    for (;;) {
        const ssize_t na = fa.Fill(ba), nb = fb.Fill(bb);
        // The negative check must precede the conversion to size_t, which would turn -1 into a
        // huge length.
        if (na < 0 || na != nb || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0)
            return false;
        // A file of exactly 1 MiB takes a second round, in which both sides read 0 bytes.
        if (na < static_cast<ssize_t>(kChunk))
            return true;
    }
}

} // namespace dvtest
