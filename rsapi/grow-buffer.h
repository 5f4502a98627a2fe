#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rsapi {

// Bytes collected for one chunk; grows geometrically and reports a failed
// allocation instead of throwing, so that a handler can fail with -1.
class GrowBuffer {
public:
    uint8_t* data() { return m_data.get(); }
    const uint8_t* data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    void clear() { m_size = 0; }
    // For bytes written straight into data(): n is at most what reserve() made room for.
    void setSize(size_t n) { m_size = n; }

    // Room for at least capacity bytes, the held ones kept; false (after
    // "malloc" on standard error) when it cannot be had.
    bool reserve(size_t capacity);
    bool append(const void* bytes, size_t n);
    // Drops the first n held bytes, moving the rest to the front.
    void consume(size_t n);

private:
    std::unique_ptr<uint8_t[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

} // namespace rsapi
