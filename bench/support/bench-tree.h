#pragma once

// The trees the transfer benchmarks move: many small files spread over
// folders, a few large files, and an edit inside a large file. Every file
// gets bytes of its own (a seeded generator), so that no transfer can take
// one file's content for another's.

#include <cstdint>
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

// What lies below root (links are not followed).
TreeSummary Summarize(const std::string& root);

} // namespace dvtest
