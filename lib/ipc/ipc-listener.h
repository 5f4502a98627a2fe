#pragma once

#include <sys/time.h>

#include <string>

// The accepting end of the local exchanges between the programs: a TCP
// socket on 127.0.0.1 found by probing ports upward, or a Unix socket at a
// path. Each accepted connection carries one PObject request and at most one
// reply; the owner wraps the descriptor in a channel. Only processes of this
// process's own user are handed out (PeerCheck). Used by one thread, or,
// once non-blocking, waited on and accepted from by two.
class IPCListener {
public:
    IPCListener();
    ~IPCListener();
    IPCListener(const IPCListener&) = delete;
    IPCListener& operator=(const IPCListener&) = delete;

    // How long isReady waits; 3 s to begin with.
    void setTimeout(timeval timeout);
    // Listens on 127.0.0.1 at the first port from port upward that can be
    // bound, replacing a socket that is open: that port, or -1 (also for a
    // start port below 1).
    int prepare(int port);
    // Listens on a Unix socket at path, after removing a socket file left
    // there by an earlier run; -1 when a socket is open already, for an
    // empty path or one over 107 bytes, or when anything else is there.
    int prepare(const std::string& path);
    // Makes accept return at once when another thread took the connection
    // isReady saw. After a prepare; 0 or -1.
    int setNonBlocking();
    // True when a connection waits to be accepted, waiting at most the
    // time-out; false at once when closed.
    bool isReady();
    // The descriptor (close-on-exec, blocking, owned by the caller) of the
    // next connection, or -1, also for a peer of another user, which is
    // dropped, and, unlogged, when a non-blocking listener has none.
    int accept();
    // Closes the socket and removes the socket file of a Unix listener.
    void close();

private:
    // Binds fd to 127.0.0.1:port; a failure is logged.
    static bool BindLoopback(int fd, int port);
    // The failure path of both prepare forms: closes what was opened.
    int Fail();

    timeval timeout;
    int fd;
    std::string socket_path;
};
