/*
 * Checks that CriticalSection holds a mutex or a file lock from start() to end() and gives it up
 * when destroyed. Starts do not nest: a second one neither blocks nor needs an end of its own. The
 * lock is probed from outside with calls that do not wait.
 */
#include "lib/util/critical-section.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"

namespace {

TEST(CriticalSectionTest, MutexTwiceStartedOnceEnded)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    {
        CriticalSection cs(&mutex);
        EXPECT_FALSE(cs.entered());
        // A successful probe takes the mutex itself, so it has to be unlocked before start() or
        // the test would block.
        EXPECT_EQ(pthread_mutex_trylock(&mutex), 0) << "constructing locks nothing";
        pthread_mutex_unlock(&mutex);

        cs.start();
        cs.start();
        EXPECT_EQ(pthread_mutex_trylock(&mutex), EBUSY);
        cs.end();
        EXPECT_FALSE(cs.entered());
        ASSERT_EQ(pthread_mutex_trylock(&mutex), 0);
        pthread_mutex_unlock(&mutex);
        cs.end(); // a second end must not unlock a mutex it no longer holds

        // Left started on purpose, for the destructor to release.
        cs.start();
    }
    EXPECT_EQ(pthread_mutex_trylock(&mutex), 0) << "the destructor leaves";
    pthread_mutex_unlock(&mutex);
    pthread_mutex_destroy(&mutex);
}

// flock locks belong to open file descriptions, so a second open of the same
// file contends like another process would.
TEST(CriticalSectionTest, FileLockExcludesOtherOpeners)
{
    dvtest::TempDir dir;
    const std::string path = dir / "lock";
    dvtest::WriteFile(path, "");
    const int fd = open(path.c_str(), O_RDWR);
    const int other = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_GE(other, 0);
    {
        CriticalSection cs(fd);
        cs.start();
        cs.start();
        EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
        cs.end();
        ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
        // Releases the probe's own lock, or the next start() would wait for it.
        flock(other, LOCK_UN);
        cs.start();
    }
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "the destructor leaves";
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the descriptor stays open";
    close(other);
    close(fd);
}

// Locking fails on this descriptor, so the section stays not entered and end() has nothing to
// release.
TEST(CriticalSectionTest, BadDescriptorIsNotEntered)
{
    CriticalSection cs(-1);
    cs.start();
    EXPECT_FALSE(cs.entered());
    cs.end();
}

} // namespace
