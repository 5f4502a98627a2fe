/*
 * Makes a folder with a random name and deletes it again; m_path is set only after mkdtemp has
 * succeeded, so Remove works on no other folder.
 */
#include "testserver/private-folder.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

PrivateFolder::~PrivateFolder()
{
    Remove();
}

int PrivateFolder::Make(const std::string& prefix, std::string& error)
{
    Remove();
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp writes the final name over the X's in place, so it needs the string's own buffer.
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a private folder under " + pattern.substr(0, pattern.rfind('/')) + ": " +
                std::strerror(errno);
        return -1;
    }
    m_path = pattern;
    return 0;
}

void PrivateFolder::Remove()
{
    if (m_path.empty()) {
        return;
    }
    // rmdir takes only an empty folder, so the entries go first.
    if (DIR* dir = ::opendir(m_path.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                ::unlink((m_path + "/" + e->d_name).c_str());
            }
        }
        ::closedir(dir);
    }
    ::rmdir(m_path.c_str());
    m_path.clear();
}
