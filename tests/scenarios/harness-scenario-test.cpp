// The scenario harness itself, on the simplest road: what the server holds
// reaches an empty folder, at start and through the long poll later.

#include "tests/support/sync-scenario.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using dvtest::Side;
using dvtest::SyncScenario;

// Bytes of every value, so a text-only path through the transfer shows.
std::string Binary(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return bytes;
}

size_t Downloads(const SyncScenario& s)
{
    size_t n = 0;
    for (const dvtest::LoggedRequest& r : s.Requests())
        n += r.name == "download" || r.name == "resume_download" ? 1 : 0;
    return n;
}

TEST(HarnessScenario, ServerFilesReachAnEmptyFolderAtStartAndLater)
{
    SyncScenario s;
    s.Write(Side::Server, "/readme.txt", "hello\n");
    s.Write(Side::Server, "/docs/deep/data.bin", Binary(300000));
    s.Write(Side::Server, "/docs/empty-file", "");
    s.Write(Side::Server, "/tools/run.sh", "#!/bin/sh\necho hi\n");
    s.SetExec(Side::Server, "/tools/run.sh");
    s.Mkdir(Side::Server, "/empty folder");
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_TRUE(s.LocalBytes("/docs/deep/data.bin") == Binary(300000));
    EXPECT_GE(Downloads(s), 3u);

    // Later changes come through the long poll.
    s.Write(Side::Server, "/docs/later.txt", "later");
    s.Append(Side::Server, "/readme.txt", "more\n");
    ASSERT_TRUE(s.Settle());
    EXPECT_TRUE(s.ExpectEqual());
    EXPECT_EQ(s.LocalBytes("/readme.txt"), "hello\nmore\n");
}

} // namespace
