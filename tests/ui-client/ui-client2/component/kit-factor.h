#pragma once

#include <cstdlib>

// What the tests expect of a size at the DPI this test program runs at:
// the value at 96 DPI and the value at 120 (a factor of 1.25).
inline int AtThisDpi(int at96, int at120)
{
    return std::atoi(DV_KIT_DPI) == 120 ? at120 : at96;
}
