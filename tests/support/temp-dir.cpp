/*
 * Makes scratch folders for tests and wraps common file reads, writes and queries in one call
 * each. A TempDir owns its folder from construction until its destructor deletes the tree, and
 * operator/ builds paths below it. The free functions share no state; the two writers throw on
 * failure, while the queries report it through their return value.
 */
#include "tests/support/temp-dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace dvtest {

namespace {

// Returns 0 even when remove fails, because any other value would stop nftw and leave the rest of
// the tree.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;
}

} // namespace

TempDir::TempDir(const std::string& base)
{
    std::string root = base;
    if (root.empty()) {
        const char* env = std::getenv("TMPDIR");
        root = env && *env ? env : "/tmp";
    }
    std::string tmpl = root + "/dvtest.XXXXXX";
    // mkdtemp replaces the X characters in place, so tmpl holds the real name afterwards.
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed under " + root);
    m_path = tmpl;
}

// FTW_DEPTH visits contents before their folder, which must be empty to be removed; FTW_PHYS keeps
// the walk from following links out of the tree.
TempDir::~TempDir()
{
    ::nftw(m_path.c_str(), RemoveEntry, 64, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::operator/(const std::string& rel) const
{
    return m_path + "/" + rel;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void AppendFile(const std::string& path, const std::string& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    size_t done = 0;
    // write may take fewer bytes than offered, so each round continues from done; empty input just
    // creates the file.
    while (fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (fd >= 0)
        ::close(fd);
    if (fd < 0 || done < bytes.size())
        throw std::runtime_error("cannot append to " + path);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string RealPath(const std::string& path)
{
    // Given a null buffer, realpath allocates the result, hence the free, which accepts null after
    // a failure.
    char* real = realpath(path.c_str(), nullptr);
    const std::string text = real != nullptr ? real : "";
    free(real);
    return text;
}

std::string ModeOf(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return "missing";
    char text[8];
    // The mask drops the file type: 0100644 becomes "0644".
    snprintf(text, sizeof(text), "%04o", st.st_mode & 07777);
    return text;
}

mode_t PermsOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

off_t SizeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

} // namespace dvtest
