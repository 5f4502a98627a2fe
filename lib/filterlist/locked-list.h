#pragma once

#include <utility>

#include "include/mutex.h"
#include "ustring/ustring.h"

// An extension list (white list, forced-hash list) that threads may test
// while another thread reloads it: every operation holds the object's lock
// for its whole duration, so a test sees either the old or the new list.
// Kind supplies the list type and its init, destroy, read and test functions.
template <typename Kind>
class LockedList {
public:
    using List = typename Kind::List;

    LockedList() { Kind::Init(&list); }
    ~LockedList()
    {
        const MutexLock hold(lock);
        Kind::Destroy(&list);
    }
    LockedList(const LockedList&) = delete;
    LockedList& operator=(const LockedList&) = delete;

    // Replaces the list by the file's; 0, or -1 with the list left empty
    // until the next successful Load or a Clear.
    int Load(const ustring& path)
    {
        const MutexLock hold(lock);
        Reset();
        return Kind::Read(&list, path.c_str()) == 0 ? 0 : -1;
    }

    // Exchanges the rules of the two lists under both locks: a list loaded
    // on its own replaces this one's in one step, and a failed load never
    // reaches it.
    void Swap(LockedList& other)
    {
        const MutexPairLock hold(lock, other.lock);
        std::swap(list, other.list);
    }

    void Clear()
    {
        const MutexLock hold(lock);
        Reset();
    }

    // The list's verdict on a file name (its UTF-8 bytes).
    int Test(const ustring& name) const
    {
        const MutexLock hold(lock);
        return Kind::Test(&list, name.c_str());
    }

    // Runs fn on the list (as const List&) with the lock held, so that a
    // reload waits until fn is done with it.
    template <typename Fn>
    void Read(Fn&& fn) const
    {
        const MutexLock hold(lock);
        fn(static_cast<const List&>(list));
    }

protected:
    List list GUARDED_BY(lock);

private:
    void Reset() REQUIRES(lock)
    {
        Kind::Destroy(&list);
        Kind::Init(&list);
    }

    mutable Mutex lock;
};
