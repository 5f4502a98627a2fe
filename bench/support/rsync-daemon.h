#pragma once

// The reference of the transfer benchmarks: an rsync daemon on 127.0.0.1,
// serving one folder as the module "tree" from a temporary configuration,
// and the rsync client runs that pull a copy of it or push a folder into
// it. A benchmark times its own transfer and the same transfer done by
// rsync in the same run, and prints the ratio (tests/support/ratio-reporter.h).
//
//     dvtest::RsyncDaemon rsync(source_folder);
//     std::string error;
//     if (rsync.Start(error) != 0) ...
//     rsync.Pull(copy_folder, false, error);   // rsync -a   rsync://.../tree/ copy/
//     rsync.Pull(copy_folder, true, error);    // rsync -a --fsync
//     rsync.Push(some_folder, false, error);   // rsync -a   some/ rsync://.../tree/
//
// The module is writable, so that an upload benchmark can push into it.
// Used by one thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testclient/daemon-child.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

class RsyncDaemon {
public:
    // folder: what the module serves (and receives); it must exist.
    explicit RsyncDaemon(std::string folder);
    // Stops the daemon (SIGTERM, then SIGKILL).
    ~RsyncDaemon();
    RsyncDaemon(const RsyncDaemon&) = delete;
    RsyncDaemon& operator=(const RsyncDaemon&) = delete;

    // Writes the configuration, runs `rsync --daemon --no-detach` on a free
    // port of 127.0.0.1 and waits until it accepts connections: 0, or -1
    // with the reason in error.
    int Start(std::string& error);
    int port() const { return m_port; }
    // "rsync://127.0.0.1:PORT/tree/"
    std::string Url() const;

    // `rsync -a [--fsync] URL destination/`: 0, or -1 with the reason.
    int Pull(const std::string& destination, bool fsync, std::string& error) const;
    // `rsync -a [--fsync] source/ URL`: 0, or -1 with the reason.
    int Push(const std::string& source, bool fsync, std::string& error) const;
    // The bytes the last client run sent ("Total bytes sent" of --stats,
    // which every run asks for), -1 when it said none.
    int64_t LastBytesSent() const;

private:
    int RunClient(std::vector<std::string> args, std::string& error) const;

    const std::string m_folder;
    TempDir m_dir;
    std::unique_ptr<DaemonChild> m_daemon;
    int m_port = 0;
};

// Runs a program found on PATH with args, its output appended to log_path:
// its exit status, -1 when it was ended by a signal, or -errno when it could
// not be started.
int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& log_path);

// The full path of a program on PATH; empty when there is none.
std::string FindProgram(const std::string& name);

// A port of 127.0.0.1 nobody listens on right now (the caller's program
// binds it a moment later, and tries another when it was taken meanwhile);
// -1 when none can be had.
int FreeLoopbackPort();
// A connected socket to port of 127.0.0.1 (the caller closes it); -1 when
// nothing accepts there.
int ConnectLoopback(int port);
// Whether something accepts connections on port of 127.0.0.1.
bool LoopbackAccepts(int port);

} // namespace dvtest
