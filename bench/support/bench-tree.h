#pragma once

// The trees the transfer benchmarks move: many small files spread over
// folders, a few large files, and an edit inside a large file. Every file
// gets bytes of its own (a seeded generator), so that no transfer can take
// one file's content for another's.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace dvtest {

struct TreeSummary {
    uint64_t files = 0;
    uint64_t folders = 0;
    uint64_t bytes = 0;
};

// files of size bytes each, in folders sub-folders of root ("d0000"...),
// named "f000000"... in turn: 0, or -1 when a write failed.
int MakeSmallFiles(const std::string& root, unsigned files, unsigned folders, uint64_t size, uint32_t seed);
// count files of size bytes in root ("large0"...): 0 or -1.
int MakeLargeFiles(const std::string& root, unsigned count, uint64_t size, uint32_t seed);
// A file of size bytes from seed: 0 or -1.
int WriteSeededFile(const std::string& path, uint64_t size, uint32_t seed);
// Overwrites length bytes at offset with bytes from seed: 0 or -1.
int EditSeeded(const std::string& path, uint64_t offset, uint64_t length, uint32_t seed);

// Whether a name below a tree is left out of a comparison (a sync tool's
// own working files).
using SkipName = std::function<bool(const std::string& name)>;

// What lies below root (links are not followed), the names skip says
// left out with what lies below them.
TreeSummary Summarize(const std::string& root, const SkipName& skip = nullptr);

// Whether actual holds the same folders and files as expected, every file
// with the same bytes (links are not followed; the names skip says are
// left out on either side).
bool SameContent(const std::string& expected, const std::string& actual, const SkipName& skip = nullptr);
// Seconds from start until actual holds what expected holds (as
// SameContent); -1 after limit_s. Polled: a cheap walk first, the bytes once
// it matches.
double AwaitSameContent(const std::string& expected, const std::string& actual, const SkipName& skip,
                        std::chrono::steady_clock::time_point start, int limit_s);
// Whether two files hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b);

} // namespace dvtest
