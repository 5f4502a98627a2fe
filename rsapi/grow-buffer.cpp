#include "rsapi/grow-buffer.h"

#include <cstring>
#include <new>

#include "rsapi/diag.h"

namespace rsapi {

bool GrowBuffer::reserve(size_t capacity)
{
    if (capacity <= m_capacity)
        return true;
    const size_t grown = m_capacity * 2 > capacity ? m_capacity * 2 : capacity;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[grown]);
    if (!data) {
        errno = ENOMEM;
        RS_DIAG_ERRNO("malloc");
        return false;
    }
    if (m_size > 0)
        std::memcpy(data.get(), m_data.get(), m_size);
    m_data = std::move(data);
    m_capacity = grown;
    return true;
}

bool GrowBuffer::append(const void* bytes, size_t n)
{
    if (!reserve(m_size + n))
        return false;
    if (n > 0)
        std::memcpy(m_data.get() + m_size, bytes, n);
    m_size += n;
    return true;
}

void GrowBuffer::consume(size_t n)
{
    if (n == 0)
        return;
    m_size -= n;
    if (m_size > 0)
        std::memmove(m_data.get(), m_data.get() + n, m_size);
}

} // namespace rsapi
