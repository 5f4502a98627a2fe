#pragma once

// A reference of the transfer comparison: two Syncthing instances (Debian's
// package) on 127.0.0.1 that share one folder, each from a home of its own
// with discovery, relays, NAT, usage reports and upgrades off, fsync on (its
// default) and the file-system watcher off (the comparison times the first
// sync, which the scan at start finds). The side that holds a tree sends it
// to the other.
//
//     dvtest::SyncthingPair pair(work_folder);
//     if (pair.Prepare(error) != 0) ...
//     copy the tree into pair.tree(0);
//     pair.Start(0, error); pair.AwaitScanned(0, files, 600, error);
//     start = now; pair.Start(1, error);     // it pulls everything
//     compare pair.tree(1), skipping SyncthingPair::Skip
//
// Used by one thread.

#include <cstdint>
#include <memory>
#include <string>

#include "bench/support/bench-tree.h"
#include "testclient/daemon-child.h"

namespace dvtest {

class SyncthingPair {
public:
    // folder: an empty folder for both homes and both trees.
    explicit SyncthingPair(std::string folder);
    // Stops both instances (SIGTERM, then SIGKILL).
    ~SyncthingPair();
    SyncthingPair(const SyncthingPair&) = delete;
    SyncthingPair& operator=(const SyncthingPair&) = delete;

    // Whether the syncthing program is on PATH.
    static bool Installed();
    // Syncthing's own names in a shared folder: its marker and temporaries.
    static bool Skip(const std::string& name);

    // Makes both homes (keys and configurations) and both trees, empty but
    // for the folder marker: 0, or -1 with the reason in error.
    int Prepare(std::string& error);
    // The shared folder of side 0 or 1.
    std::string tree(int side) const;
    // Starts a side and waits until its REST interface answers: 0 or -1.
    int Start(int side, std::string& error);
    // Waits until the side's folder is idle holding files files: 0, or -1
    // after limit_s.
    int AwaitScanned(int side, uint64_t files, int limit_s, std::string& error);
    // Has the side scan its folder now (the watcher is off): 0 or -1.
    int Scan(int side);
    // The bytes the side has sent to its peer so far, -1 when it does not
    // say.
    int64_t BytesSent(int side) const;

private:
    struct Side {
        std::string home;
        std::string device_id;
        std::string api_key;
        int listen_port = 0;
        int gui_port = 0;
        std::unique_ptr<DaemonChild> process;
    };
    // A request (GET or POST) for path on the side's REST interface: 0 and
    // the reply's body when it answered 200, else -1.
    int Request(const Side& side, const std::string& method, const std::string& path,
                std::string& body) const;
    // The JSON reply of a GET, as text; empty on failure.
    std::string GetJson(const Side& side, const std::string& path) const;
    int WriteConfig(int side, std::string& error) const;

    const std::string m_folder;
    Side m_sides[2];
};

} // namespace dvtest
