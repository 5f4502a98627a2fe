#pragma once

#include <sys/mount.h>

#include <memory>
#include <string>

#include "tests/support/small-file-system.h"

namespace dvtest {

// Three folders below dir that take no new file: gone() is never made,
// readOnly() is a read-only file system and full() one of 64 KiB. The two
// file systems are mounted only in mounts of the test's own
// (private-mounts.h); mounted() says whether they are there.
class UnwritableFolders {
public:
    UnwritableFolders(const std::string& dir, bool private_mounts) : m_dir(dir)
    {
        if (!private_mounts)
            return;
        m_full = std::make_unique<SmallFileSystem>(full(), "64k");
        m_read_only = std::make_unique<SmallFileSystem>(readOnly());
        m_mounted = m_full->mounted() && m_read_only->mounted() &&
                    mount(nullptr, readOnly().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

    bool mounted() const { return m_mounted; }
    std::string gone() const { return m_dir + "/gone"; }
    std::string readOnly() const { return m_dir + "/read-only"; }
    std::string full() const { return m_dir + "/full"; }

private:
    const std::string m_dir;
    std::unique_ptr<SmallFileSystem> m_full;
    std::unique_ptr<SmallFileSystem> m_read_only;
    bool m_mounted = false;
};

} // namespace dvtest
