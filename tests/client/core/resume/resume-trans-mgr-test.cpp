/*
 * Exercises a bounded cache of jobs, found by token, whose requests and replies name files on
 * disk. The tests push jobs built around real files in a temporary working directory, then check
 * together which tokens are still cached and which files still exist. Take passes the files on to
 * the caller, while eviction, refusal by a full cache, Erase, Clear and destruction delete them.
 * The clock is a function over a global, so that ages are exact to the second.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "client/core/resume/resume-trans-mgr.h"
#include "client/core/working-directory/working-directory.h"
#include "lib/log/logger.h"
#include "tests/support/temp-dir.h"

namespace {

// Shared by the tests of this process, and one of them moves it on. Times are therefore written
// relative to it, never as fixed numbers.
time_t g_now = 1000000;
time_t FakeNow()
{
    return g_now;
}

bool Exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

PObject Binary(const std::string& path)
{
    PObject::binary_type bin;
    bin.path = path;
    // Matches the one byte that Job writes into each file.
    bin.length = 1;
    PObject data;
    data = bin;
    return data;
}

class ResumeTransMgrTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::mkdir(wd.c_str(), 0700), 0); }

    // A job whose request names a temporary file in the working directory
    // and whose reply names a side file there.
    ResumeTransMgr::CachedJob Job(const std::string& name, time_t created)
    {
        dvtest::WriteFile(wd + "/" + name + ".part", "x");
        dvtest::WriteFile(wd + "/" + name + ".attr", "x");
        PObject req, resp;
        req["session"] = "token-secret";
        req["file"]["data"] = Binary(wd + "/" + name + ".part");
        resp["mac_attribute"]["data"] = Binary(wd + "/" + name + ".attr");
        ResumeTransMgr::CachedJob job;
        ResumeTransMgr::InitialCachedJob(ResumeTransMgr::GenToken(7, "/" + name, "Upload"), "", wd, req, resp,
                                         job);
        // Set after InitialCachedJob, so that the age the caller asked for is the one that counts.
        job.create_time = created;
        return job;
    }
    bool FilesOf(const std::string& name) const
    {
        return Exists(wd + "/" + name + ".part") && Exists(wd + "/" + name + ".attr");
    }
    // Not the opposite of FilesOf: when just one of the two files is left, both return false, so a
    // deletion that stops halfway fails either check.
    bool NoFilesOf(const std::string& name) const
    {
        return !Exists(wd + "/" + name + ".part") && !Exists(wd + "/" + name + ".attr");
    }

    dvtest::TempDir dir;
    const std::string wd = dir / kWorkingDirectoryName;
};

TEST_F(ResumeTransMgrTest, TokenJoinsSessionTypeAndPath)
{
    EXPECT_EQ(ResumeTransMgr::GenToken(7, "/P", "Upload"), "7|Upload|/P");
}

TEST_F(ResumeTransMgrTest, CollisionIsRefusedAndKeepsTheCachedJob)
{
    ResumeTransMgr mgr(4, FakeNow);
    ASSERT_EQ(mgr.Push(Job("a", g_now)), 0);
    // The same name gives the same token, and both jobs name the same two files. Only the marker
    // set below tells them apart.
    ResumeTransMgr::CachedJob other = Job("a", g_now);
    other.cached_resp["marker"] = "new";
    EXPECT_EQ(mgr.Push(other), -1);
    ResumeTransMgr::CachedJob taken;
    ASSERT_EQ(mgr.Take(other.token, taken), 0);
    EXPECT_TRUE(taken.cached_resp["marker"].isNull());
}

TEST_F(ResumeTransMgrTest, FullCacheEvictsOnlyAnOldestJobOlderThan120Seconds)
{
    ResumeTransMgr mgr(ResumeTransMgr::kDefaultCapacity, FakeNow);
    // One second past the limit of 120, so this job may be evicted.
    ASSERT_EQ(mgr.Push(Job("oldest", g_now - 121)), 0);
    for (size_t i = 1; i < ResumeTransMgr::kDefaultCapacity; ++i) {
        ResumeTransMgr::CachedJob job;
        // Fillers name no files. With the old job, the 1023 of them fill the cache to its 1024
        // places.
        job.token = "filler" + std::to_string(i);
        job.create_time = g_now;
        ASSERT_EQ(mgr.Push(job), 0);
    }
    ASSERT_EQ(mgr.Size(), 1024u);

    const ResumeTransMgr::CachedJob newcomer = Job("new", g_now);
    ASSERT_EQ(mgr.Push(newcomer), 0);
    EXPECT_EQ(mgr.Size(), 1024u);
    EXPECT_FALSE(mgr.HasToken(ResumeTransMgr::GenToken(7, "/oldest", "Upload")));
    EXPECT_TRUE(NoFilesOf("oldest"));
    EXPECT_TRUE(mgr.HasToken(newcomer.token));
    EXPECT_TRUE(FilesOf("new"));

    // The oldest now is "filler1", exactly 120 s old: the cache refuses the
    // newcomer, whose files no later Take could reach.
    g_now += 120;
    // Push returns 0 although the job is not kept. Only HasToken tells a caller whether it was
    // cached.
    ASSERT_EQ(mgr.Push(Job("refused", g_now)), 0);
    EXPECT_FALSE(mgr.HasToken(ResumeTransMgr::GenToken(7, "/refused", "Upload")));
    EXPECT_TRUE(mgr.HasToken("filler1"));
    EXPECT_TRUE(NoFilesOf("refused"));
    EXPECT_TRUE(FilesOf("new"));
    EXPECT_EQ(mgr.Size(), 1024u);
}

TEST_F(ResumeTransMgrTest, TakeHandsTheJobOutOnceWithItsFiles)
{
    ResumeTransMgr mgr(4, FakeNow);
    const ResumeTransMgr::CachedJob job = Job("a", g_now);
    ASSERT_EQ(mgr.Push(job), 0);
    ResumeTransMgr::CachedJob taken;
    ASSERT_EQ(mgr.Take(job.token, taken), 0);
    EXPECT_EQ(taken.cached_req, job.cached_req);
    EXPECT_EQ(taken.working_dir, wd);
    // The marker shows that a failed Take leaves the caller's job as it was.
    ResumeTransMgr::CachedJob again;
    again.token = "untouched";
    EXPECT_EQ(mgr.Take(job.token, again), -1);
    EXPECT_EQ(again.token, "untouched");
    EXPECT_FALSE(mgr.HasToken(job.token));
    EXPECT_TRUE(mgr.IsEmpty());
    EXPECT_TRUE(FilesOf("a"));
}

TEST_F(ResumeTransMgrTest, EraseAndClearDeleteOnlyInsideTheWorkingDirectory)
{
    dvtest::WriteFile(dir / "user-file", "mine");
    // The name starts with that of the working directory, so a bare comparison of prefixes would
    // take its files for inner ones.
    ASSERT_EQ(::mkdir((wd + "2").c_str(), 0700), 0);
    dvtest::WriteFile(wd + "2/sibling", "x");
    dvtest::WriteFile(dir / "escaped", "x");
    dvtest::WriteFile(wd + "/sign", "x");

    ResumeTransMgr mgr(4, FakeNow);
    ResumeTransMgr::CachedJob upload = Job("up", g_now);
    // Only the request's path is replaced. The reply still names "up.attr", which is why Erase
    // removes that file and leaves "up.part".
    upload.cached_req["file"]["data"] = Binary(dir / "user-file");
    upload.upload_sign_file = wd + "/sign";
    ResumeTransMgr::CachedJob outside = Job("out", g_now);
    outside.cached_req["file"]["data"] = Binary(wd + "2/sibling");
    // As text this path begins with the working directory, but ".." leads out of it.
    outside.cached_resp["mac_attribute"]["data"] = Binary(wd + "/../escaped");
    ASSERT_EQ(mgr.Push(upload), 0);
    ASSERT_EQ(mgr.Push(outside), 0);
    ASSERT_EQ(mgr.Push(Job("plain", g_now)), 0);

    mgr.Erase(upload.token);
    EXPECT_FALSE(mgr.HasToken(upload.token));
    EXPECT_TRUE(Exists(dir / "user-file"));
    EXPECT_FALSE(Exists(wd + "/up.attr"));
    EXPECT_FALSE(Exists(wd + "/sign"));
    EXPECT_TRUE(Exists(wd + "/up.part")); // no longer named by the request

    mgr.Clear();
    EXPECT_TRUE(mgr.IsEmpty());
    EXPECT_TRUE(Exists(wd + "2/sibling"));
    EXPECT_TRUE(Exists(dir / "escaped"));
    EXPECT_TRUE(NoFilesOf("plain"));
}

TEST_F(ResumeTransMgrTest, DestructionDeletesTheFilesOfCachedJobs)
{
    {
        // The inner scope ends the cache while the temporary folder still stands, so the missing
        // files are the destructor's doing and not the fixture's.
        ResumeTransMgr mgr(4, FakeNow);
        ASSERT_EQ(mgr.Push(Job("a", g_now)), 0);
    }
    EXPECT_TRUE(NoFilesOf("a"));
}

TEST_F(ResumeTransMgrTest, PrintNeverShowsTheSessionToken)
{
    dvtest::WriteFile(dir / "levels", "");
    ASSERT_EQ(Logger::Initialize(Logger::FILE_LOGGER, (dir / "log").c_str(), (dir / "levels").c_str(), 50),
              0);
    ResumeTransMgr mgr(4, FakeNow);
    ASSERT_EQ(mgr.Push(Job("a", g_now)), 0);
    mgr.Print();
    // Moves logging back to stderr before the file is read, so that later tests do not log into a
    // folder that goes away with this one.
    Logger::Initialize(Logger::STDERR_LOGGER, "", (dir / "levels").c_str(), 50);
    const std::string log = dvtest::ReadFile(dir / "log");
    // This check and the next prove that the job was printed, its request included. Without them
    // the missing token would prove nothing.
    EXPECT_NE(log.find("===== ResumeTransMgr print start ====="), std::string::npos);
    EXPECT_NE(log.find("   - cached_req: "), std::string::npos);
    EXPECT_EQ(log.find("token-secret"), std::string::npos);
}

} // namespace
