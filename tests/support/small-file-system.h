#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

namespace dvtest {

// A file system of its own at dir (made when missing), 1 MiB unless size
// (tmpfs's "size=" value) says otherwise: for a receive that fills it, or a
// place on another file system; mounted() is false where the test may not
// mount one.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& dir, const std::string& size = "1m") : m_dir(dir)
    {
        mkdir(dir.c_str(), 0700);
        m_mounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallFileSystem()
    {
        if (m_mounted) {
            umount2(m_dir.c_str(), MNT_DETACH);
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return m_mounted; }

private:
    std::string m_dir;
    bool m_mounted = false;
};

} // namespace dvtest
