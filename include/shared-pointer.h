#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

// A reference-counted pointer through which per-session objects are shared
// between the session registry and the threads that use them. Copies may live
// in different threads: the count changes under the counter's own mutex, and
// the thread that drops the last copy deletes the pointee, exactly once. The
// pointee itself is not guarded (each shared class has its own lock), and one
// shared_pointer object is not to be assigned from two threads at once.
//
// Every shared_pointer has a counter, a null one included.
template <typename T>
class shared_pointer {
public:
    shared_pointer() : shared_pointer(std::unique_ptr<T>()) {}
    // Takes ownership of p; p is deleted even when no counter can be made.
    explicit shared_pointer(T* p) : shared_pointer(std::unique_ptr<T>(p)) {}
    explicit shared_pointer(std::unique_ptr<T> p)
        : counter(new reference_counter(std::move(p))), pointer(counter->owned.get())
    {
    }
    shared_pointer(const shared_pointer& other) : counter(other.counter), pointer(other.pointer)
    {
        reference();
    }
    ~shared_pointer() { dereference(); }

    shared_pointer& operator=(const shared_pointer& other)
    {
        shared_pointer copy(other);
        swap(copy);
        return *this;
    }
    // Gives up the current share and owns p. Assigning the pointer already
    // held changes nothing, so it is never owned twice.
    shared_pointer& operator=(T* p)
    {
        if (p != nullptr && p == pointer)
            return *this;
        shared_pointer fresh(p);
        swap(fresh);
        return *this;
    }

    void swap(shared_pointer& other)
    {
        std::swap(counter, other.counter);
        std::swap(pointer, other.pointer);
    }

    T& operator*() const { return *pointer; }
    T* operator->() const { return pointer; }
    T* get() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }

    // Number of shared_pointers sharing this counter.
    size_t use_count() const
    {
        const std::lock_guard<reference_counter> hold(*counter);
        return counter->count;
    }

    bool operator==(const shared_pointer& other) const { return pointer == other.pointer; }
    bool operator!=(const shared_pointer& other) const { return pointer != other.pointer; }
    bool operator==(const T* p) const { return pointer == p; }
    bool operator!=(const T* p) const { return pointer != p; }

private:
    struct reference_counter {
        explicit reference_counter(std::unique_ptr<T> p) : owned(std::move(p)) {}
        void lock() { mutex.lock(); }
        void unlock() { mutex.unlock(); }

        size_t count = 1;
        std::mutex mutex;
        std::unique_ptr<T> owned;
    };

    void reference()
    {
        const std::lock_guard<reference_counter> hold(*counter);
        ++counter->count;
    }

    // The counter is freed after its mutex is released; freeing it deletes
    // the pointee.
    void dereference()
    {
        bool last = false;
        {
            const std::lock_guard<reference_counter> hold(*counter);
            last = --counter->count == 0;
        }
        if (last)
            delete counter;
    }

    reference_counter* counter;
    T* pointer;
};

// Makes the pointee and its shared_pointer in one step, with no raw pointer
// in the caller's hands.
template <typename T, typename... Args>
shared_pointer<T> make_shared_pointer(Args&&... args)
{
    return shared_pointer<T>(std::make_unique<T>(std::forward<Args>(args)...));
}
