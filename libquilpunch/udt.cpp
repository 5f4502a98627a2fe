#include "libquilpunch/udt.h"

#include <udt/udt.h>

#include <chrono>
#include <thread>
#include <vector>

#include "include/mutex.h"

namespace LibPunch::Udt {

namespace {

using Clock = std::chrono::steady_clock;

// UDT completes a connect on its receiving thread, in a function that may
// not throw, and throws there when the socket it completes has been closed
// meanwhile: the process ends. So a socket whose connect is under way is not
// closed at once; its close waits here until the connect has decided
// (connected or failed), or until UDT's longest connect, a rendezvous of
// 30 s, is over and UDT completes it no more.
constexpr auto kLongestConnect = std::chrono::seconds(35);
// At clean-up a connect that is still undecided has a silent peer, whose
// answer cannot race the close; a moment is left for one that is deciding.
constexpr auto kCleanupWait = std::chrono::seconds(1);
// What a closed socket still has to send (a channel's close frame) gets at
// most this many seconds. UDT's own linger is 180, and a closed socket still
// lingering for a peer that has fallen silent holds UDT's process-wide
// clean-up until UDT gives that peer up (35 s and more): a stop would not
// end the program soon.
constexpr int kCloseLingerSeconds = 2;

struct DeferredClose {
    int u;
    Clock::time_point since;
};

struct Deferred {
    Mutex lock;
    std::vector<DeferredClose> sockets GUARDED_BY(lock);
};

Deferred& Pending()
{
    static Deferred deferred;
    return deferred;
}

int Result(int rc)
{
    return rc == UDT::ERROR ? -1 : 0;
}

bool Connecting(int u)
{
    return UDT::getsockstate(u) == CONNECTING;
}

// Lowers the linger of u to at most seconds; one already shorter is kept.
void LimitLinger(int u, int seconds)
{
    linger wait{};
    int length = sizeof wait;
    if (UDT::getsockopt(u, 0, UDT_LINGER, &wait, &length) != UDT::ERROR && wait.l_onoff != 0 &&
        wait.l_linger > seconds)
        SetOption(u, LINGER, seconds);
}

// Closes the deferred sockets whose connect has decided, or all when force.
void CloseDecidedLocked(bool force) REQUIRES(Pending().lock)
{
    std::vector<DeferredClose>& sockets = Pending().sockets;
    const Clock::time_point now = Clock::now();
    for (auto it = sockets.begin(); it != sockets.end();) {
        if (force || !Connecting(it->u) || now - it->since > kLongestConnect) {
            UDT::close(it->u);
            it = sockets.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

int Startup()
{
    return Result(UDT::startup());
}

void Cleanup()
{
    const Clock::time_point deadline = Clock::now() + kCleanupWait;
    while (DeferredCloses() > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        CloseDecided();
    }
    {
        const MutexLock hold(Pending().lock);
        CloseDecidedLocked(true);
    }
    UDT::cleanup();
}

int NewSocket()
{
    CloseDecided();
    const UDTSOCKET u = UDT::socket(AF_INET, SOCK_STREAM, 0);
    return u == UDT::INVALID_SOCK ? -1 : u;
}

int SetOption(int u, Option option, int value)
{
    const bool flag = value != 0;
    switch (option) {
    case SNDSYN:
        return Result(UDT::setsockopt(u, 0, UDT_SNDSYN, &flag, sizeof flag));
    case RCVSYN:
        return Result(UDT::setsockopt(u, 0, UDT_RCVSYN, &flag, sizeof flag));
    case RENDEZVOUS:
        return Result(UDT::setsockopt(u, 0, UDT_RENDEZVOUS, &flag, sizeof flag));
    case MSS:
        return Result(UDT::setsockopt(u, 0, UDT_MSS, &value, sizeof value));
    case UDP_SNDBUF:
        return Result(UDT::setsockopt(u, 0, ::UDP_SNDBUF, &value, sizeof value));
    case UDP_RCVBUF:
        return Result(UDT::setsockopt(u, 0, ::UDP_RCVBUF, &value, sizeof value));
    case SNDBUF:
        return Result(UDT::setsockopt(u, 0, UDT_SNDBUF, &value, sizeof value));
    case RCVBUF:
        return Result(UDT::setsockopt(u, 0, UDT_RCVBUF, &value, sizeof value));
    case LINGER: {
        const linger wait{value > 0 ? 1 : 0, value > 0 ? value : 0};
        return Result(UDT::setsockopt(u, 0, UDT_LINGER, &wait, sizeof wait));
    }
    }
    return -1;
}

int Bind(int u, const sockaddr_in& address)
{
    return Result(UDT::bind(u, reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

int Listen(int u, int backlog)
{
    return Result(UDT::listen(u, backlog));
}

int Accept(int u)
{
    sockaddr_in peer{};
    int length = sizeof peer;
    const UDTSOCKET accepted = UDT::accept(u, reinterpret_cast<sockaddr*>(&peer), &length);
    return accepted == UDT::INVALID_SOCK ? -1 : accepted;
}

int Connect(int u, const sockaddr_in& address)
{
    return Result(UDT::connect(u, reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

int Close(int u)
{
    LimitLinger(u, kCloseLingerSeconds);
    const MutexLock hold(Pending().lock);
    CloseDecidedLocked(false);
    if (Connecting(u)) {
        Pending().sockets.push_back({u, Clock::now()});
        return 0;
    }
    return Result(UDT::close(u));
}

int Abandon(int u)
{
    LimitLinger(u, 0);
    return Close(u);
}

void CloseDecided()
{
    const MutexLock hold(Pending().lock);
    CloseDecidedLocked(false);
}

size_t DeferredCloses()
{
    const MutexLock hold(Pending().lock);
    return Pending().sockets.size();
}

bool IsConnected(int u)
{
    return UDT::getsockstate(u) == CONNECTED;
}

bool IsBroken(int u)
{
    const UDTSTATUS state = UDT::getsockstate(u);
    return state == BROKEN || state == CLOSING || state == CLOSED || state == NONEXIST;
}

int Send(int u, const void* data, int length)
{
    const int sent = UDT::send(u, static_cast<const char*>(data), length, 0);
    return sent == UDT::ERROR ? -1 : sent;
}

int Recv(int u, void* data, int size)
{
    const int got = UDT::recv(u, static_cast<char*>(data), size, 0);
    return got == UDT::ERROR ? -1 : got;
}

int LastError()
{
    return UDT::getlasterror_code();
}

int LocalAddress(int u, sockaddr_in& address)
{
    int length = sizeof address;
    return Result(UDT::getsockname(u, reinterpret_cast<sockaddr*>(&address), &length));
}

int PeerAddress(int u, sockaddr_in& address)
{
    int length = sizeof address;
    return Result(UDT::getpeername(u, reinterpret_cast<sockaddr*>(&address), &length));
}

int EpollCreate()
{
    const int eid = UDT::epoll_create();
    return eid < 0 ? -1 : eid;
}

int EpollRelease(int eid)
{
    return Result(UDT::epoll_release(eid));
}

int EpollAdd(int eid, int u, int events)
{
    return Result(UDT::epoll_add_usock(eid, u, &events));
}

int EpollRemove(int eid, int u)
{
    return Result(UDT::epoll_remove_usock(eid, u));
}

int EpollAddSystem(int eid, int fd, int events)
{
    return Result(UDT::epoll_add_ssock(eid, fd, &events));
}

int EpollRemoveSystem(int eid, int fd)
{
    return Result(UDT::epoll_remove_ssock(eid, fd));
}

int EpollWait(int eid, std::set<int>* readable, std::set<int>* writable, int64_t timeout_ms,
              std::set<int>* system_readable, std::set<int>* system_writable)
{
    // A session's loop waits here all the time: a socket whose connect has
    // decided meanwhile (the loser of a race that connected after all) is
    // not left open until the next session.
    CloseDecided();
    const int ready = UDT::epoll_wait(eid, readable, writable, timeout_ms, system_readable, system_writable);
    if (ready >= 0)
        return ready;
    // A time-out is reported as an error by UDT; to the caller it is no event.
    return UDT::getlasterror_code() == CUDTException::ETIMEOUT ? 0 : -1;
}

} // namespace LibPunch::Udt
