#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

namespace DriftvaleApplication {

// The write buffer of a stream: bytes waiting from the start of the storage.
template <typename T>
class LineBuffer {
public:
    explicit LineBuffer(size_t capacity) : _data(new T[capacity]), _capacity(capacity) {}

    const T* data() const { return _data.get(); }
    size_t size() const { return _size; }
    size_t freeSpace() const { return _capacity - _size; }

    // n must not exceed freeSpace().
    void append(const T* in, size_t n)
    {
        std::memcpy(_data.get() + _size, in, n * sizeof(T));
        _size += n;
    }

    // Drops the first n elements, moving the rest to the start.
    void dropFront(size_t n)
    {
        std::memmove(_data.get(), _data.get() + n, (_size - n) * sizeof(T));
        _size -= n;
    }

    void clear() { _size = 0; }

private:
    std::unique_ptr<T[]> _data;
    size_t _capacity;
    size_t _size = 0;
};

} // namespace DriftvaleApplication
