#include "testclient/acting-user.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp-dir.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// What the client makes while it acts as another user is that user's, a
// thread that runs already keeps acting as itself meanwhile, nested objects
// keep the outer user, and the destructor gives the ids back.
TEST(ActingUserTest, OnlyTheCallingThreadTakesTheUserOnUntilTheEnd)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may act as another user";
    dvtest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string made = dir / "made";
    std::promise<void> go;
    std::future<uid_t> other = std::async(std::launch::async, [started = go.get_future()]() mutable {
        started.wait();
        return ::geteuid();
    });
    {
        const ActingUser acting(kNobody, kNogroup);
        EXPECT_TRUE(acting.ok());
        EXPECT_EQ(::geteuid(), kNobody);
        EXPECT_EQ(::getegid(), kNogroup);
        go.set_value();
        EXPECT_EQ(other.get(), 0u) << "another thread changed with this one";
        {
            const ActingUser again(kNobody, kNogroup);
            EXPECT_TRUE(again.ok());
        }
        EXPECT_EQ(::geteuid(), kNobody);
        const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    EXPECT_EQ(::geteuid(), 0u);
    EXPECT_EQ(::getegid(), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNogroup);

    const ActingUser own(ActingUser::kOwnUser, 0);
    EXPECT_TRUE(own.ok());
    EXPECT_EQ(::geteuid(), 0u);
}

} // namespace
