#include "bench/support/bench-tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace dvtest {
namespace {

constexpr size_t kChunk = 1 << 20;

// xorshift64*: fast, and different for every seed.
class Bytes {
public:
    explicit Bytes(uint32_t seed) : state(0x9E3779B97F4A7C15ULL ^ (static_cast<uint64_t>(seed) << 17 | 1)) {}
    void Fill(std::vector<char>& buffer, size_t n)
    {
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
    for (uint64_t done = 0; done < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - done));
        bytes.Fill(buffer, n);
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

void Walk(const std::string& folder, TreeSummary& summary)
{
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            ++summary.folders;
            Walk(path, summary);
        } else if (S_ISREG(st.st_mode)) {
            ++summary.files;
            summary.bytes += static_cast<uint64_t>(st.st_size);
        }
    }
    ::closedir(d);
}

} // namespace

int WriteSeededFile(const std::string& path, uint64_t size, uint32_t seed)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    const int r = WriteFrom(fd, size, seed);
    return ::close(fd) == 0 ? r : -1;
}

int EditSeeded(const std::string& path, uint64_t offset, uint64_t length, uint32_t seed)
{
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
        if (::mkdir((root + name).c_str(), 0755) != 0)
            return -1;
    }
    for (unsigned i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "/d%04u/f%06u", folders ? i % folders : 0, i);
        const std::string path = folders ? root + name : root + (name + 6);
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

TreeSummary Summarize(const std::string& root)
{
    TreeSummary summary;
    Walk(root, summary);
    return summary;
}

} // namespace dvtest
