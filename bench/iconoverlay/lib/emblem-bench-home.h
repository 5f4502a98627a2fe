#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/util/home-dir.h"
#include "tests/support/emblem-home.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// The home the extension's benchmarks measure in: a temporary folder in
// DV_BENCH_DIR (default /dev/shm, where a flush to disk costs nothing) made
// this process's home, with the client's databases and filter files in it.
struct EmblemBenchHome {
    EmblemBenchHome() : dir(BaseFolder()), override_home(dir.path()), db(dir.path()) {}

    // Two profiles of the same few rules for a session.
    void AddProfiles(uint64_t session)
    {
        const char* const profile = "[Version]\nmajor = 1\nminor = 0\n[File]\nblack_ext = \"tmp\", \"bak\"\n";
        WriteFile(db.ProfileFolder(session) + "/p1", profile);
        WriteFile(db.ProfileFolder(session) + "/p2", profile);
    }

    TempDir dir;
    HomePathOverride override_home;
    EmblemHome db;

private:
    static std::string BaseFolder()
    {
        const char* base = std::getenv("DV_BENCH_DIR");
        return base && *base ? base : "/dev/shm";
    }
};

} // namespace dvtest
