/*
 * Tests shared_pointer, a reference-counted owner, with a pointee whose destructor bumps a
 * counter, so that a test can tell when and how often the object was deleted. The single-threaded
 * tests go through copying, emptiness, assignment and comparison. The last two let several threads
 * change one count: first while another owner keeps the object alive, then with the final shares
 * dropped at the same moment.
 */
#include "include/shared-pointer.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Tracked {
    explicit Tracked(std::atomic<int>& deletions, int value = 0) : deletions(deletions), value(value) {}
    ~Tracked() { ++deletions; }
    // A reference, because the count has to be readable after the object is gone. The counter must
    // therefore be declared before the pointers that own a Tracked.
    std::atomic<int>& deletions;
    int value;
};

TEST(SharedPointer, LastOfThreeCopiesDeletesOnce)
{
    std::atomic<int> deletions{0};
    // Holding each shared_pointer in a unique_ptr lets the test destroy the copies one by one, at
    // a chosen moment.
    auto first = std::make_unique<shared_pointer<Tracked>>(new Tracked(deletions, 7));
    auto second = std::make_unique<shared_pointer<Tracked>>(*first);
    auto third = std::make_unique<shared_pointer<Tracked>>(*second);
    EXPECT_EQ(third->use_count(), 3u);
    first.reset();
    second.reset();
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ((*third)->value, 7);
    third.reset();
    EXPECT_EQ(deletions, 1);
}

// An empty pointer is counted like any other: one for itself, two once it is copied.
TEST(SharedPointer, DefaultHasACounterAndNoPointee)
{
    const shared_pointer<Tracked> empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.use_count(), 1u);
    EXPECT_TRUE(empty == nullptr);
    const shared_pointer<Tracked> copy(empty);
    EXPECT_EQ(copy.use_count(), 2u);
}

TEST(SharedPointer, AssignmentGivesUpTheOldShare)
{
    std::atomic<int> deletions{0};
    shared_pointer<Tracked> a(new Tracked(deletions, 1));
    shared_pointer<Tracked> b(new Tracked(deletions, 2));
    // a was the sole owner of object 1, which is deleted here; object 2 now has two owners.
    a = b;
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(a->value, 2);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(b.use_count(), 2u);

    // a leaves object 2 to b, whose count falls from 2 to 1, so nothing is deleted yet. Clearing b
    // then deletes object 2, while object 3 lives on in a.
    a = new Tracked(deletions, 3);
    EXPECT_EQ(deletions, 1);
    EXPECT_TRUE(a != b);
    EXPECT_EQ(b.use_count(), 1u);
    b = nullptr;
    EXPECT_EQ(deletions, 2);
    EXPECT_FALSE(b);
}

TEST(SharedPointer, AssigningItselfOrItsOwnPointeeKeepsTheObject)
{
    std::atomic<int> deletions{0};
    shared_pointer<Tracked> a(new Tracked(deletions, 5));
    const shared_pointer<Tracked>& same = a;
    a = same;
    // Dropping the old share before comparing the pointers would delete the object and leave a
    // holding a dead address.
    a = a.get();
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(a.use_count(), 1u);
    EXPECT_EQ(a->value, 5);
}

TEST(SharedPointer, ComparesPointeeAddresses)
{
    std::atomic<int> deletions{0};
    auto a = make_shared_pointer<Tracked>(deletions);
    const shared_pointer<Tracked> b(a);
    const shared_pointer<Tracked> c(new Tracked(deletions));
    Tracked* raw = a.get();
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a != c);
    EXPECT_TRUE(a == raw);
    EXPECT_TRUE(c != raw);
    EXPECT_EQ(&*b, raw);
}

TEST(SharedPointer, CopiesInManyThreadsCountExactly)
{
    std::atomic<int> deletions{0};
    const shared_pointer<Tracked> shared(new Tracked(deletions));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared] {
            std::vector<shared_pointer<Tracked>> held;
            for (int i = 0; i < 20000; ++i) {
                held.push_back(shared);
                // Each thread keeps 16 copies and drops the oldest, so increments and decrements
                // of the shared count overlap. The rest go when the vector dies at the end of the
                // thread.
                if (held.size() > 16)
                    held.erase(held.begin());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shared.use_count(), 1u);
    EXPECT_EQ(deletions, 0);
}

TEST(SharedPointer, RacingLastCopiesDeleteExactlyOnce)
{
    constexpr int kRounds = 300;
    constexpr int kThreads = 4;
    std::atomic<int> deletions{0};
    for (int round = 0; round < kRounds; ++round) {
        std::vector<shared_pointer<Tracked>> copies;
        {
            // origin must be gone before the threads start; otherwise its share would be the last
            // one and the threads would not race for the deletion.
            const shared_pointer<Tracked> origin(new Tracked(deletions, round));
            copies.assign(kThreads, origin);
        }
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&copies, &ready, t] {
                ++ready;
                // Holds the threads back until all four have arrived, so that their releases fall
                // close together.
                while (ready < kThreads)
                    std::this_thread::yield();
                // Each thread writes its own element; what they contend for is the common count.
                copies[t] = nullptr;
            });
        }
        for (auto& thread : threads)
            thread.join();
        ASSERT_EQ(deletions, round + 1);
    }
}

} // namespace
