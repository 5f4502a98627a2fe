#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dvtest {

// A fresh folder under $TMPDIR (or /tmp, or another base such as /dev/shm),
// removed with everything in it when the object goes away.
class TempDir {
public:
    explicit TempDir(const std::string& base = "");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // path() + "/" + rel
    std::string operator/(const std::string& rel) const;

private:
    std::string m_path;
};

// Writes bytes to a file, creating or truncating it; aborts the test run on failure.
void WriteFile(const std::string& path, const std::string& bytes);
// Appends bytes to a file (created 0600 when missing), as a writer that a
// follower of the file reads along with; aborts the test run on failure.
void AppendFile(const std::string& path, const std::string& bytes);
// Reads a whole file; returns an empty string when it cannot be read.
std::string ReadFile(const std::string& path);
// The canonical absolute path (links resolved); empty when it cannot be resolved.
std::string RealPath(const std::string& path);
// The names in a folder, "." and ".." left out, sorted; none when it cannot
// be read.
std::vector<std::string> FolderNames(const std::string& folder);
// The permission bits of path as four octal digits ("0600"), "missing"
// when it is not there; a link is not followed.
std::string ModeOf(const std::string& path);
// The permission bits of path, 0 when it is not there; a link is not
// followed.
mode_t PermsOf(const std::string& path);
// Whether anything is at path; a link counts, whether or not its target is
// there.
bool Exists(const std::string& path);
// The size of the file at path, links followed; -1 when it is not there.
off_t SizeOf(const std::string& path);

} // namespace dvtest
