#pragma once

#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client/core/inotify/inotify-kernel.h"

namespace dvtest {

// The real inotify calls with a script around them: synthetic records read
// before the kernel's, an instance that cannot be made, watches refused
// with ENOSPC for chosen folders (the user's watch limit), and a hook that
// runs before each watch is added. Safe from the test and the detector's
// thread at once.
class ScriptedINotifyKernel : public INotifyKernel {
public:
    explicit ScriptedINotifyKernel(bool fail_init = false) : m_fail_init(fail_init) {}

    int Init() override
    {
        if (m_fail_init) {
            errno = EMFILE;
            return -1;
        }
        return INotifyKernel::Init();
    }

    int AddWatch(int fd, const std::string& path, uint32_t mask) override
    {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            hook = m_hook;
            m_masks.push_back(mask);
            if (m_full.count(path) != 0) {
                errno = ENOSPC;
                return -1;
            }
        }
        if (hook)
            hook(path);
        const int wd = INotifyKernel::AddWatch(fd, path, mask);
        const int error = errno;
        if (wd >= 0) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_wds[path] = wd;
        }
        errno = error;
        return wd;
    }

    ssize_t Read(int fd, int wake_fd, char* buffer, size_t size, const timeval& timeout) override
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (!m_records.empty()) {
                const size_t n = std::min(size, m_records.size());
                memcpy(buffer, m_records.data(), n);
                m_records.erase(m_records.begin(), m_records.begin() + static_cast<long>(n));
                return static_cast<ssize_t>(n);
            }
        }
        return INotifyKernel::Read(fd, wake_fd, buffer, size, timeout);
    }

    // A record as the kernel writes it: the header, then the name padded
    // with NUL bytes to a multiple of 16.
    static std::vector<char> Record(int wd, uint32_t mask, uint32_t cookie = 0, const std::string& name = "")
    {
        inotify_event header{};
        header.wd = wd;
        header.mask = mask;
        header.cookie = cookie;
        header.len = name.empty() ? 0 : static_cast<uint32_t>((name.size() / 16 + 1) * 16);
        std::vector<char> bytes(sizeof header + header.len, '\0');
        memcpy(bytes.data(), &header, sizeof header);
        memcpy(bytes.data() + sizeof header, name.data(), name.size());
        return bytes;
    }
    void AddRecord(int wd, uint32_t mask, uint32_t cookie = 0, const std::string& name = "")
    {
        AddBytes(Record(wd, mask, cookie, name));
    }
    // Read in one piece, before the kernel's records.
    void AddBytes(const std::vector<char>& bytes)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_records.insert(m_records.end(), bytes.begin(), bytes.end());
    }

    // Synthetic bytes not read yet. A read already waiting on the kernel
    // takes its records first.
    size_t Pending() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_records.size();
    }

    // Whether adding a watch of exactly this path fails with ENOSPC.
    void SetFull(const std::string& path, bool full)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (full)
            m_full.insert(path);
        else
            m_full.erase(path);
    }
    // Runs with the path before the watch is added; empty for none.
    void SetHook(std::function<void(const std::string&)> hook)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_hook = std::move(hook);
    }
    // The descriptor the last watch of the path got; -1 when none.
    int WatchOf(const std::string& path) const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const auto it = m_wds.find(path);
        return it == m_wds.end() ? -1 : it->second;
    }
    std::vector<uint32_t> Masks() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_masks;
    }

private:
    const bool m_fail_init;
    mutable std::mutex m_lock;
    std::vector<char> m_records;
    std::set<std::string> m_full;
    std::function<void(const std::string&)> m_hook;
    std::map<std::string, int> m_wds;
    std::vector<uint32_t> m_masks;
};

} // namespace dvtest
