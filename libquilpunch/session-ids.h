#pragma once

#include <cstdint>
#include <functional>

namespace LibPunch {

// The session ids of one relay channel's local connections: 16 bits, handed
// out in turn from the first, wrapping at 65,536. 0 belongs to the close
// frame and a wrapped id may still name an open connection: both are
// skipped.
class SessionIds {
public:
    explicit SessionIds(uint16_t first = 1) : m_next(first) {}

    // The next id that in_use does not claim; false when every id is taken.
    bool Next(const std::function<bool(uint16_t id)>& in_use, uint16_t& id)
    {
        for (int tries = 0; tries < 65536; ++tries) {
            const uint16_t candidate = m_next++;
            if (candidate != 0 && !in_use(candidate)) {
                id = candidate;
                return true;
            }
        }
        return false;
    }

private:
    uint16_t m_next;
};

} // namespace LibPunch
