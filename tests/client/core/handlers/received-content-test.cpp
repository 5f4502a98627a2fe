/*
 * Plays different courses of a download into ReceivedContent, then asks it for the digest and
 * signature of the file. Each case writes to a real file and reports the progress through Begin,
 * Stored and End, after which Take is called with a path and a size. An accepted result must equal
 * what a separate read of the finished file gives; a refused one must leave the digest empty and
 * the signature folder without files.
 */
#include "client/core/handlers/internal/received-content.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/fs/temp-file.h"
#include "tests/rsapi/rsapi-test-support.h"
#include "tests/support/temp-dir.h"

namespace {

// How the receipt went, told to the follower as the stream tells it.
struct ReceiptCase {
    const char* name;
    std::function<void(ReceivedContent&, int fd, const std::string& path, const std::string& bytes)> receive;
    // What the placer then asks for: the path received, or another one.
    bool other_path;
    // Added to the true size when calling Take: 1 makes it ask for 1000001 bytes where 1000000
    // arrived.
    int64_t size_change;
    bool taken;
};

// Writes each piece before reporting it, so the bytes are in the file when Stored is called.
// Stored gets the end offset, not the piece's length: 1000000 bytes from 0 are told as 300000,
// 600000, 900000 and 1000000.
void WriteAndTell(ReceivedContent& content, int fd, const std::string& bytes, size_t from, size_t to)
{
    for (size_t at = from; at < to;) {
        const size_t step = std::min<size_t>(to - at, 300000);
        ASSERT_EQ(::pwrite(fd, bytes.data() + at, step, static_cast<off_t>(at)), static_cast<ssize_t>(step));
        at += step;
        content.Stored(at);
    }
}

void Whole(ReceivedContent& c, int fd, const std::string& path, const std::string& bytes)
{
    c.Begin(fd, path, 0, bytes.size());
    WriteAndTell(c, fd, bytes, 0, bytes.size());
    c.End(true);
}

// Only a whole file received from its first byte in one region is taken:
// anything else leaves the placer to read the file, and leaves no
// signature behind.
TEST(ReceivedContentTest, OnlyAWholeReceiptFromTheStartIsTaken)
{
    const std::vector<ReceiptCase> cases = {
        {"whole", Whole, false, 0, true},
        {"the placer asks for another file", Whole, true, 0, false},
        {"the placer expects another size", Whole, false, 1, false},
        {"resumed",
         [](ReceivedContent& c, int fd, const std::string& path, const std::string& bytes) {
             // These bytes are in the file before Begin, so the file ends up complete and is still
             // refused, because the receipt started at 1000.
             ASSERT_EQ(::pwrite(fd, bytes.data(), 1000, 0), 1000);
             c.Begin(fd, path, 1000, bytes.size() - 1000);
             WriteAndTell(c, fd, bytes, 1000, bytes.size());
             c.End(true);
         },
         false, 0, false},
        {"cut",
         [](ReceivedContent& c, int fd, const std::string& path, const std::string& bytes) {
             c.Begin(fd, path, 0, bytes.size());
             WriteAndTell(c, fd, bytes, 0, bytes.size() / 2);
             c.End(false);
         },
         false, 0, false},
        {"a second region",
         [](ReceivedContent& c, int fd, const std::string& path, const std::string& bytes) {
             Whole(c, fd, path, bytes);
             // Even an empty second region after a whole one spoils the result.
             c.Begin(fd, path, 0, 0);
             c.End(true);
         },
         false, 0, false},
    };
    const std::string bytes = rsapitest::RandomBytes(1000000, 5);
    for (const ReceiptCase& c : cases) {
        SCOPED_TRACE(c.name);
        dvtest::TempDir dir;
        const std::string signatures = dir / "signatures";
        ASSERT_EQ(::mkdir(signatures.c_str(), 0700), 0);
        const std::string path = dir / "received";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ustring digest;
        TempFile signature(signatures);
        {
            // The inner block destroys the ReceivedContent before the signature folder is listed,
            // so the check also covers what it leaves behind.
            int abort_flag = 0;
            ReceivedContent content(signatures, 2048, 8, &abort_flag);
            c.receive(content, fd, path, bytes);
            ::close(fd);
            EXPECT_EQ(content.Take(c.other_path ? dir / "other" : path, bytes.size() + c.size_change, digest,
                                   signature),
                      c.taken);
        }
        if (!c.taken) {
            EXPECT_TRUE(digest.empty());
            EXPECT_TRUE(dvtest::FolderNames(signatures).empty());
            continue;
        }
        // Runs before the next check, which compares the signature with the read.sig named here.
        EXPECT_EQ(std::string(digest.c_str()), rsapitest::PassDigest(path, dir / "read.sig"));
        EXPECT_TRUE(rsapitest::FilesEqual(signature.getPath().c_str(), dir / "read.sig"));
    }
}

} // namespace
