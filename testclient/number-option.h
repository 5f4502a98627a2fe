#pragma once

#include <cerrno>
#include <cstdlib>

// A decimal option value from low to high, the whole text: true with it in
// out.
inline bool ParseNumber(const char* text, long low, long high, long& out)
{
    char* end = nullptr;
    errno = 0;
    out = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && out >= low && out <= high;
}
