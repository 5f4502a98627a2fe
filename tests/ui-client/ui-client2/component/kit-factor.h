#pragma once

#include <cstdlib>

// The DPI the build gives this test program, set by its main (only the
// main is compiled for each DPI).
extern const char kKitDpi[];

// What the tests expect of a size at the DPI this test program runs at:
// the value at 96 DPI and the value at 120 (a factor of 1.25).
inline int AtThisDpi(int at96, int at120)
{
    return std::atoi(kKitDpi) == 120 ? at120 : at96;
}
