#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace dvtest {

// size bytes from the generator, eight from each of its numbers: content a
// seed repeats.
inline std::string RandomContent(std::mt19937_64& random, size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t word = random();
        for (size_t j = 0; j < 8 && i + j < size; ++j)
            bytes[i + j] = static_cast<char>(word >> (8 * j));
    }
    return bytes;
}

} // namespace dvtest
