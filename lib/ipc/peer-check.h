#pragma once

#include <sys/types.h>

// Every listener of the system serves only processes of its own user: any
// account on the machine can reach a loopback port, and a socket file may be
// reachable too. A listener calls RequireSameUser on each accepted
// descriptor and closes the ones it refuses; the exchange itself is the same.
// A sender that tells a listener something calls RequireOwnListener on its
// connected descriptor, so that nothing reaches a port or socket that
// another account took first.
class PeerCheck {
public:
    // The user that owns the other end of the connected socket fd: for a
    // Unix socket the credentials recorded when the peer connected; for TCP
    // the owner of the peer's socket in the kernel's socket table, which is
    // known only while the peer still holds that socket open. 0, or a
    // negative errno.
    static int PeerUid(int fd, uid_t& uid);

    // 0 when the peer runs as this process's effective user; otherwise -1,
    // after a WARNING (component "ipc") naming the refused peer. A peer whose
    // user cannot be learnt is refused.
    static int RequireSameUser(int fd);

    // The user that owns the listener reached by the connected socket fd: for
    // a Unix socket the credentials recorded when the listener started
    // listening; for TCP the owner of the listening socket at the peer's
    // address and port, as the connection's own far end has no owner until
    // it is accepted. 0, or a negative errno.
    static int ListenerUid(int fd, uid_t& uid);

    // 0 when that listener runs as this process's effective user; otherwise
    // -1, after a WARNING (component "ipc"). A listener whose user cannot be
    // learnt is refused.
    static int RequireOwnListener(int fd);
};
