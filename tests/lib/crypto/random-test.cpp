/*
 * Checks that RandomBytes returns zero on success and a negative value for a null buffer with a
 * length, and that its output varies.
 */
#include "lib/crypto/random.h"

#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(RandomTest, FillsAndDiffers)
{
    std::vector<uint8_t> a(64, 0), b(64, 0);
    ASSERT_EQ(RandomBytes(a.data(), a.size()), 0);
    ASSERT_EQ(RandomBytes(b.data(), b.size()), 0);
    EXPECT_NE(a, b);
    // The buffers could differ with this one still all zero.
    EXPECT_NE(a, std::vector<uint8_t>(64, 0));
}

TEST(RandomTest, EmptyAndNullRequests)
{
    EXPECT_EQ(RandomBytes(nullptr, 0), 0);
    EXPECT_LT(RandomBytes(nullptr, 8), 0);
}

// The shared library context is made on first use, possibly from several
// threads at once.
TEST(RandomTest, ConcurrentCallers)
{
    std::vector<std::thread> threads;
    // A code never stored stays -1 and fails; each thread writes only its own element.
    std::vector<int> results(8, -1);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&results, i] {
            uint8_t buf[32];
            results[i] = RandomBytes(buf, sizeof buf);
        });
    for (std::thread& t : threads)
        t.join();
    for (int r : results)
        EXPECT_EQ(r, 0);
}

} // namespace
