#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "libquilcat/lib/io/unique-fd.h"

namespace dvtest {

// A same-user peer of a local socket that sends one byte every 1.5 s,
// twelve in all and never a line; it stops once its connection is dropped.
class SlowPeer {
public:
    explicit SlowPeer(const std::string& path)
    {
        m_thread = std::thread([this, path] {
            const DriftvaleApplication::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
            if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
                return;
            for (int i = 0; i < 12; ++i) {
                if (send(fd.get(), "d", 1, MSG_NOSIGNAL) != 1) {
                    m_dropped = true;
                    break;
                }
                ++m_sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            }
            m_finished = !m_dropped;
        });
    }
    ~SlowPeer() { m_thread.join(); }

    int sent() const { return m_sent; }
    bool dropped() const { return m_dropped; }
    // All twelve were sent, 18 s after the first.
    bool finished() const { return m_finished; }

private:
    std::atomic<int> m_sent{0};
    std::atomic<bool> m_dropped{false};
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

} // namespace dvtest
