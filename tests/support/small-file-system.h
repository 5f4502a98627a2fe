#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

namespace dvtest {

// A 1 MiB file system of its own at dir (made when missing), for a receive
// that fills it; mounted() is false where the test may not mount one.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& dir) : m_dir(dir)
    {
        mkdir(dir.c_str(), 0700);
        m_mounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") == 0;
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
