/*
 * Finds out which user is at the other end of a connected socket and refuses anyone but our own
 * effective user. The two checks each get a uid from a lookup, compare it and log a refusal; the
 * lookups branch on the socket's family, reading kernel credentials for a Unix socket and asking
 * SocketOwner about the address pair otherwise. A failed lookup travels up as a negative errno and
 * ends as a refusal. The descriptor stays open throughout, so closing it is left to the caller.
 */
#include "lib/ipc/peer-check.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lib/ipc/ipc-internal.h"
#include "lib/ipc/socket-owner.h"
#include "lib/log/logger.h"

namespace {

int SocketFamily(int fd, int& family)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        return -errno;
    }
    family = ss.ss_family;
    return 0;
}

// "address:port" of a TCP peer, the process of a Unix socket peer, for the log.
std::string Describe(int fd)
{
    // GetTuple fails for a Unix socket, as its family is not IP, which leads on to the
    // credentials.
    SocketOwner::Tuple t;
    if (SocketOwner::GetTuple(fd, t) == 0) {
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(t.family, t.peer_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(t.peer_port);
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
        return "local process " + std::to_string(cred.pid);
    }
    return "a local socket";
}

} // namespace

int PeerCheck::PeerUid(int fd, uid_t& uid)
{
    int family = 0;
    const int r = SocketFamily(fd, family);
    if (r != 0) {
        return r;
    }
    if (family == AF_UNIX) {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            return -errno;
        }
        uid = cred.uid;
        return 0;
    }
    SocketOwner::Tuple t;
    const int got = SocketOwner::GetTuple(fd, t);
    if (got != 0) {
        return got;
    }
    // Owner seeks the socket whose local end is our peer end: with us on port 5000 and the peer on
    // 40000, the entry 40000 to 5000.
    return SocketOwner::Owner(t, uid);
}

int PeerCheck::ListenerUid(int fd, uid_t& uid)
{
    int family = 0;
    const int r = SocketFamily(fd, family);
    if (r != 0) {
        return r;
    }
    if (family == AF_UNIX) {
        return PeerUid(fd, uid);
    }
    SocketOwner::Tuple connection;
    const int got = SocketOwner::GetTuple(fd, connection);
    if (got != 0) {
        return got;
    }
    // A listening socket's table entry has no remote end; one bound to the
    // wildcard address shows no local address either.
    SocketOwner::Tuple listening;
    // Our own address and port are left out: with them the lookup would match the accepted
    // connection, not the listener.
    listening.family = connection.family;
    listening.peer_port = connection.peer_port;
    std::memcpy(listening.peer_addr, connection.peer_addr, sizeof listening.peer_addr);
    const int found = SocketOwner::Owner(listening, uid);
    // Only a missing entry leads on to the wildcard; the exact address goes first because the
    // kernel prefers such a listener.
    if (found != -ENOENT) {
        return found;
    }
    std::memset(listening.peer_addr, 0, sizeof listening.peer_addr);
    return SocketOwner::Owner(listening, uid);
}

int PeerCheck::RequireOwnListener(int fd)
{
    const uid_t self = geteuid();
    // Zero is root's uid, so this means nothing until r has been checked.
    uid_t owner = 0;
    const int r = ListenerUid(fd, owner);
    if (r != 0) {
        LOG_WARNING(kComponent, "refused the listener at %s: its user cannot be learnt (%s)",
                    Describe(fd).c_str(), std::strerror(-r));
        return -1;
    }
    if (owner != self) {
        LOG_WARNING(kComponent, "refused the listener at %s of user %u: only user %u is told anything",
                    Describe(fd).c_str(), static_cast<unsigned>(owner), static_cast<unsigned>(self));
        return -1;
    }
    return 0;
}

int PeerCheck::RequireSameUser(int fd)
{
    const uid_t self = geteuid();
    uid_t peer = 0;
    const int r = PeerUid(fd, peer);
    if (r != 0) {
        LOG_WARNING(kComponent, "refused a connection from %s: its user cannot be learnt (%s)",
                    Describe(fd).c_str(), std::strerror(-r));
        return -1;
    }
    // Equality is the whole test: a process of user 1000 refuses root too.
    if (peer != self) {
        LOG_WARNING(kComponent, "refused a connection from %s of user %u: only user %u is served",
                    Describe(fd).c_str(), static_cast<unsigned>(peer), static_cast<unsigned>(self));
        return -1;
    }
    return 0;
}
