#include "rsapi/rolling-checksum.h"

namespace rsapi {

void RSRollingChecksum::update(const uint8_t* p, size_t n)
{
    // With s = the plain byte sum and t = the sum of the plain running sums,
    // a grows by s + 31n and b by n*a + t + 31*n(n+1)/2.
    uint32_t s = 0;
    uint32_t t = 0;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // Both fit 16 bits (at most 16 * 255 and 136 * 255), which lets the
        // compiler use 16-bit vector multiplies.
        uint16_t group_sum = 0;
        uint16_t weighted = 0;
        for (int k = 0; k < 16; ++k) {
            group_sum = static_cast<uint16_t>(group_sum + p[i + k]);
            weighted = static_cast<uint16_t>(weighted + (16 - k) * p[i + k]);
        }
        t += 16 * s + weighted;
        s += group_sum;
    }
    for (; i < n; ++i) {
        s += p[i];
        t += s;
    }
    const uint32_t n32 = static_cast<uint32_t>(n);
    const uint32_t triangle = static_cast<uint32_t>((static_cast<uint64_t>(n) * (n + 1) / 2));
    b += n32 * a + t + CHAR_OFFSET * triangle;
    a += s + CHAR_OFFSET * n32;
    count += n;
}

} // namespace rsapi
