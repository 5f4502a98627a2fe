#pragma once

#include <string>
#include <vector>

namespace dvtest {

// Sees every fsync and fdatasync the code under test makes, and can make
// some of them fail, as a disk that runs full or goes bad at the sync
// would. A test binary gets it by linking dv_fsyncprobe, which routes the
// calls of the linked code through the probe (-Wl,--wrap=fsync,
// --wrap=fdatasync; SQLite's own syncs are not seen); the calls behave as
// usual while no probe lives. One probe at a time.
class FsyncProbe {
public:
    FsyncProbe();
    ~FsyncProbe();
    FsyncProbe(const FsyncProbe&) = delete;
    FsyncProbe& operator=(const FsyncProbe&) = delete;

    // fsync of a file directly in folder fails with err and syncs nothing.
    void FailIn(const std::string& folder, int err);
    // The paths synced so far (failed syncs included), in order; a folder is
    // listed as itself.
    std::vector<std::string> Synced() const;
};

} // namespace dvtest
