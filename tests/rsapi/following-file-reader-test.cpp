#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rsapi/following-file-reader.h"
#include "tests/rsapi/rsapi-test-support.h"
#include "tests/support/temp-dir.h"

namespace {

// How the writer stores the file: the size of each step it tells.
struct FollowCase {
    const char* name;
    size_t size;
    std::vector<size_t> steps; // repeated until the file is whole
};

class FollowTable : public testing::TestWithParam<FollowCase> {
protected:
    dvtest::TempDir dir;
};

// The digest and signature of a file followed as it is written are those of
// one pass over the finished file, whatever steps the writer takes, across
// the reader's chunk boundaries too.
TEST_P(FollowTable, GivesWhatAPassOverTheWholeFileGives)
{
    const FollowCase& c = GetParam();
    const std::string bytes = rsapitest::RandomBytes(c.size, 11);
    const std::string file = dir / "file";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);

    ustring digest;
    FollowingFileReader follower;
    follower.setHashString(digest);
    follower.setSignature(dir / "followed.sig", 2048, 8);
    ASSERT_EQ(follower.start(fd, c.size), 0);
    size_t stored = 0;
    for (size_t i = 0; stored < c.size; ++i) {
        const size_t step = std::min(c.steps[i % c.steps.size()], c.size - stored);
        ASSERT_EQ(::pwrite(fd, bytes.data() + stored, step, static_cast<off_t>(stored)),
                  static_cast<ssize_t>(step));
        stored += step;
        ASSERT_EQ(follower.follow(stored), 0);
    }
    EXPECT_EQ(follower.followed(), c.size);
    EXPECT_EQ(follower.readFile(), 0);
    ::close(fd);

    EXPECT_EQ(std::string(digest.c_str()), rsapitest::PassDigest(file, dir / "read.sig"));
    EXPECT_TRUE(rsapitest::FilesEqual(dir / "followed.sig", dir / "read.sig"));
}

constexpr size_t kMiB = 1 << 20;

INSTANTIATE_TEST_SUITE_P(Steps, FollowTable,
                         testing::Values(FollowCase{"Empty", 0, {1}},
                                         FollowCase{"OneSmallStep", 4096, {4096}},
                                         FollowCase{"ByteByByte", 3000, {1}},
                                         FollowCase{"OddSteps", 3 * kMiB + 7, {4097, 65537, 1}},
                                         FollowCase{"ChunkSizedSteps", 3 * kMiB, {kMiB}},
                                         FollowCase{"StepsLargerThanAChunk", 9 * kMiB + 5, {4 * kMiB}}),
                         [](const testing::TestParamInfo<FollowCase>& info) {
                             return std::string(info.param.name);
                         });

// A pass given up (a cut receipt) or failing (the file shorter than its
// writer said) leaves no signature and no digest.
TEST(FollowingFileReader, APassGivenUpOrFailingKeepsNoOutput)
{
    dvtest::TempDir dir;
    const std::string file = dir / "file";
    dvtest::WriteFile(file, rsapitest::RandomBytes(100000, 3));
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const bool beyond_the_end : {false, true}) {
        SCOPED_TRACE(beyond_the_end ? "told of bytes the file lacks" : "given up");
        ustring digest;
        FollowingFileReader follower;
        follower.setHashString(digest);
        follower.setSignature(dir / "sig", 2048, 8);
        ASSERT_EQ(follower.start(fd, 200000), 0);
        ASSERT_EQ(follower.follow(50000), 0);
        if (beyond_the_end) {
            EXPECT_NE(follower.follow(200000), 0);
            EXPECT_NE(follower.readFile(), 0);
        } else {
            follower.abandon();
        }
        EXPECT_TRUE(digest.empty());
        EXPECT_EQ(dvtest::FolderNames(dir.path()), std::vector<std::string>{"file"});
    }
    ::close(fd);
}

} // namespace
