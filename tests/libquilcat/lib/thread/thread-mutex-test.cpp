/*
 * Checks that a ThreadMutex shuts out other threads and its own holder alike, and that LockGuard
 * holds it exactly until its scope ends.
 */
#include "libquilcat/lib/thread/thread-mutex.h"

#include <cerrno>

#include <gtest/gtest.h>

#include <thread>

#include "libquilcat/lib/thread/lock-guard.h"

using namespace DriftvaleApplication;

namespace {

// A lock won here is released by the same thread, so the caller finds the mutex as it was. The
// join makes result ready to read.
int TryLockFromAnotherThread(Mutex& m)
{
    int result = -1;
    std::thread([&] {
        result = m.TryLock();
        if (result == 0) {
            m.Unlock();
        }
    }).join();
    return result;
}

TEST(ThreadMutexTest, GuardHoldsTheLockForItsScope)
{
    ThreadMutex m;
    {
        LockGuard guard(m);
        EXPECT_EQ(TryLockFromAnotherThread(m), EBUSY);
    }
    EXPECT_EQ(TryLockFromAnotherThread(m), 0);
}

TEST(ThreadMutexTest, IsNotRecursive)
{
    ThreadMutex m;
    ASSERT_EQ(m.Lock(), 0);
    EXPECT_EQ(m.TryLock(), EBUSY);
    EXPECT_EQ(m.Unlock(), 0);
    EXPECT_EQ(m.TryLock(), 0);
    EXPECT_EQ(m.Unlock(), 0);
}

TEST(ThreadMutexTest, SerialisesWriters)
{
    ThreadMutex m;
    long counter = 0;
    const auto work = [&] {
        // Two threads make 100000 increments each; an update lost between them would leave the sum
        // below 200000.
        for (int i = 0; i < 100000; ++i) {
            LockGuard guard(m);
            ++counter;
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 200000);
}

} // namespace
