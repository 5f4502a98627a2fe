#pragma once

// The reference of the delta benchmarks: the size of the delta the rdiff
// command makes of a new file against the signature of the old one, with the
// parameters the client's own signatures use (MD4 strong sums of 8 bytes,
// the rsync rolling sum, blocks of 2048 bytes).

#include <cstdint>
#include <string>

namespace dvtest {

// Runs `rdiff -H md4 -R rollsum -b 2048 -S 8 signature old SIG` and
// `rdiff delta SIG new DELTA` in folder: the delta's size in bytes, or -1
// with the reason in error.
int64_t RdiffDeltaSize(const std::string& old_file, const std::string& new_file, const std::string& folder,
                       std::string& error);

} // namespace dvtest
