#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Helpers shared by the delta engine's tests and benchmark.
namespace rsapitest {

// Deterministic pseudo-random bytes (xorshift64*), fast enough for files of
// hundreds of MiB.
std::string RandomBytes(size_t n, uint64_t seed);
// Writes size pseudo-random bytes to path, every byte on disk (no holes).
void WriteRandomFile(const std::string& path, uint64_t size, uint64_t seed);

// Runs argv[0] with the arguments, without a shell, with standard output
// and error discarded; its exit code, or -1 when it could not run.
int Run(const std::vector<std::string>& argv);

// The classic MD4 signature format with 2048-byte blocks and 8-byte sums.
int RdiffSignature(const std::string& basis, const std::string& signature);
int RdiffDelta(const std::string& signature, const std::string& file, const std::string& delta);
int RdiffPatch(const std::string& basis, const std::string& delta, const std::string& out);

bool FilesEqual(const std::string& a, const std::string& b);

// The digest one pass of the system's own reader gives of file, with its
// signature (2048-byte blocks, 8-byte sums) written to signature and, when
// delta is given, its delta against old_signature, as an upload's pass
// makes them; empty when the pass fails.
std::string PassDigest(const std::string& file, const std::string& signature, const std::string& delta = "",
                       const std::string& old_signature = "");

} // namespace rsapitest
