#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

namespace DriftvaleApplication {

// The read-ahead buffer of a stream. It is refilled from its start only once
// it is empty, so the bytes it holds always lie in one piece from head().
template <typename T>
class RingBuffer {
public:
    explicit RingBuffer(size_t capacity) : _data(new T[capacity]), _capacity(capacity) {}

    size_t size() const { return _size; }
    size_t capacity() const { return _capacity; }
    const T* head() const { return _data.get() + _head; }
    // Where a refill goes; only valid while the buffer is empty.
    T* storage() { return _data.get(); }

    // Takes the n elements a refill put into storage().
    void filled(size_t n)
    {
        _head = 0;
        _size = n;
    }

    // Copies up to n elements out and drops them.
    size_t take(T* out, size_t n)
    {
        const size_t count = std::min(n, _size);
        std::memcpy(out, head(), count * sizeof(T));
        consume(count);
        return count;
    }

    void consume(size_t n)
    {
        _head += n;
        _size -= n;
        if (_size == 0) {
            _head = 0;
        }
    }

private:
    std::unique_ptr<T[]> _data;
    size_t _head = 0;
    size_t _size = 0;
    size_t _capacity;
};

} // namespace DriftvaleApplication
