#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "include/mutex.h"
#include "protocol/pobject.h"

// The listening end of the refresh socket "/.driftvale-ipc-socket" in the
// user's home folder (GetCurrentUserHomePath). Each connection carries one
// PObject in the PStream encoding and gets no reply; the sender closes it.
//
// The socket is private to the user: it is made 0600 before it listens,
// without touching the umask, and each peer must run as our user
// (PeerCheck). Only a socket of our own user is removed from the path
// before binding; anything else there is left alone, logged, and the
// set-up tried again every second. A connection is read for at most
// about kReadSeconds (the channel counts whole seconds) and
// kMaxRequestBytes, then the next one is served.
class RefreshListener {
public:
    static constexpr const char* kSocketName = "/.driftvale-ipc-socket";
    static constexpr unsigned kReadSeconds = 2;
    static constexpr size_t kMaxRequestBytes = 64 * 1024;

    using Sink = std::function<void(const PObject&)>;

    RefreshListener();
    ~RefreshListener();
    RefreshListener(const RefreshListener&) = delete;
    RefreshListener& operator=(const RefreshListener&) = delete;

    // On the listener thread: sets the socket up, then hands each request
    // received to sink, until Stop. Ends at once when the home folder is
    // unknown.
    void Run(const Sink& sink);
    // From any thread: Run returns within about a second, also in the
    // middle of a read.
    void Stop();

private:
    class ReadingScope;

    // The listening socket, or -1 once stopped.
    int SetUp(const std::string& path);
    // Whether the set-up may go on after an attempt that failed.
    bool Pause();
    // Waits for fd to be readable: false on a stop or a time-out.
    bool WaitReadable(int fd, int timeout_ms);
    void Serve(int conn, const Sink& sink);

    std::atomic<bool> m_stop{false};
    Mutex m_mutex;
    // The connection being read, which Stop shuts down, or -1.
    int m_reading GUARDED_BY(m_mutex) = -1;
    // The channels' abort flag: written with StoreAbortFlag only.
    int m_abort = 0;
    int m_wake = -1;
};
