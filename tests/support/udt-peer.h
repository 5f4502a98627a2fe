#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <thread>

#include "libquilpunch/socket.h"
#include "libquilpunch/udt.h"

namespace dvtest {

// The far end of a UDT channel as a test or benchmark plays it: it writes
// and reads raw bytes, waiting in epoll sets of its own for at most the
// given time. Closes its socket, out of its sets first.
class UdtPeer {
public:
    explicit UdtPeer(int u) : u(u), in(LibPunch::Udt::EpollCreate()), out(LibPunch::Udt::EpollCreate())
    {
        LibPunch::Udt::EpollAdd(in, u, LibPunch::Udt::EVENT_IN | LibPunch::Udt::EVENT_ERR);
        LibPunch::Udt::EpollAdd(out, u, LibPunch::Udt::EVENT_OUT | LibPunch::Udt::EVENT_ERR);
    }
    ~UdtPeer()
    {
        LibPunch::Udt::EpollRemove(in, u);
        LibPunch::Udt::EpollRemove(out, u);
        LibPunch::Udt::EpollRelease(in);
        LibPunch::Udt::EpollRelease(out);
        LibPunch::Udt::Close(u);
    }
    UdtPeer(const UdtPeer&) = delete;
    UdtPeer& operator=(const UdtPeer&) = delete;

    int Sock() const { return u; }

    bool SendAll(const void* data, int n, int timeout_ms = 10000)
    {
        // Whole only reads the bytes when sending.
        return Whole(const_cast<char*>(static_cast<const char*>(data)), n, timeout_ms, true);
    }

    // Exactly n bytes, or false.
    bool RecvAll(void* data, int n, int timeout_ms = 10000)
    {
        return Whole(static_cast<char*>(data), n, timeout_ms, false);
    }

    // Everything that arrives until nothing has for quiet_ms.
    std::string RecvUntilQuiet(int quiet_ms)
    {
        std::string got;
        char chunk[4096];
        for (;;) {
            const int n = LibPunch::Udt::Recv(u, chunk, sizeof chunk);
            if (n > 0) {
                got.append(chunk, static_cast<size_t>(n));
            } else if (LibPunch::Udt::LastError() != LibPunch::Udt::ERR_NO_DATA ||
                       !Wait(in, Deadline(quiet_ms), false)) {
                return got;
            }
        }
    }

    // Waits until the socket is readable (or broken); false on time-out.
    bool WaitReadable(int timeout_ms) { return Wait(in, Deadline(timeout_ms), false); }

private:
    using Clock = std::chrono::steady_clock;
    static Clock::time_point Deadline(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

    // Sends or receives all n bytes, waiting while UDT has no room or no data.
    bool Whole(char* p, int n, int timeout_ms, bool sending)
    {
        const auto end = Deadline(timeout_ms);
        const int busy = sending ? LibPunch::Udt::ERR_SEND_FULL : LibPunch::Udt::ERR_NO_DATA;
        while (n > 0) {
            const int done = sending ? LibPunch::Udt::Send(u, p, n) : LibPunch::Udt::Recv(u, p, n);
            if (done > 0) {
                p += done;
                n -= done;
            } else if (LibPunch::Udt::LastError() != busy || !Wait(sending ? out : in, end, sending)) {
                return false;
            }
        }
        return true;
    }

    bool Wait(int eid, Clock::time_point end, bool writing)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return false;
        std::set<int> ready;
        return LibPunch::Udt::EpollWait(eid, writing ? nullptr : &ready, writing ? &ready : nullptr, left) >
               0;
    }

    int u;
    int in;
    int out;
};

// A connected pair of relay UDT sockets on 127.0.0.1: near from the client
// creator, far accepted from the listen creator. -1 in both on failure.
struct UdtSocketPair {
    int near = -1;
    int far = -1;
};

inline UdtSocketPair ConnectUdtPair(int timeout_ms = 5000)
{
    using namespace LibPunch;
    UdtSocketPair pair;
    const int port = Socket::get_unused_udp_port();
    const int listener = Socket::create_udt_listen_socket(port);
    const int client = Socket::create_udt_client_socket();
    sockaddr_in address;
    Socket::initial_sockaddr(address, AF_INET, port, "127.0.0.1");
    if (listener >= 0 && client >= 0 && Udt::Connect(client, address) == 0) {
        const int eid = Udt::EpollCreate();
        Udt::EpollAdd(eid, listener, Udt::EVENT_IN | Udt::EVENT_ERR);
        std::set<int> ready;
        if (Udt::EpollWait(eid, &ready, nullptr, timeout_ms) > 0)
            pair.far = Udt::Accept(listener);
        Udt::EpollRemove(eid, listener);
        Udt::EpollRelease(eid);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (pair.far >= 0 && !Udt::IsConnected(client) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (listener >= 0)
        Udt::Close(listener);
    if (pair.far >= 0 && Udt::IsConnected(client)) {
        pair.near = client;
        return pair;
    }
    if (pair.far >= 0)
        Udt::Close(pair.far);
    if (client >= 0)
        Udt::Close(client);
    return UdtSocketPair{};
}

} // namespace dvtest
