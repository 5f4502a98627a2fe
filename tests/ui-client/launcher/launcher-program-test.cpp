/*
 * Runs the launcher as a process of its own through a shell and judges it from outside, by its
 * exit status, its output, its log and the files it leaves in the user root. Each test writes a
 * package into the install root, mostly with a private copy already in place, and then calls
 * Run(). The home folder and the Qt platform reach the launcher through the environment, which the
 * fixture sets beforehand.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/wait-for.h"
#include "tests/ui-client/launcher/launcher-fixture.h"

namespace {

// The real launcher copied (not linked: its root comes from its own file)
// to R/bin/launcher, with the offscreen platform in R/lib/plugins.
class LauncherProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(system((std::string("cp '") + DV_LAUNCHER_PATH + "' '" + m_root.root() +
                          "/bin/launcher' && mkdir -p '" + m_root.root() + "/lib/plugins/platforms' && cp '" +
                          DV_OFFSCREEN_PLUGIN + "' '" + m_root.root() + "/lib/plugins/platforms/'")
                             .c_str()),
                  0);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    // Runs a command line in folder with R/bin on PATH; its exit status,
    // its standard output in out.
    int Run(const std::string& command, std::string* out = nullptr, const std::string& folder = "/")
    {
        // The cd happens in the shell, so the test's own working folder stays put, and PATH is
        // changed for this one command only.
        const std::string line =
            "cd '" + folder + "' && PATH='" + m_root.root() + "/bin':\"$PATH\" " + command + " 2>/dev/null";
        FILE* pipe = popen(line.c_str(), "r");
        std::string text;
        char buffer[4096];
        // Reads until every writer has closed the pipe. The start script sends the client's output
        // to /dev/null, or the client left in the background would hold this loop until it ended.
        for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
            text.append(buffer, n);
        const int status = pclose(pipe);
        if (out)
            *out = text;
        // -1 means that the shell was ended by a signal and has no exit status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Log() const { return dvtest::ReadFile(m_root.userRoot() + "/log/launcher.log"); }

    dvtest::LauncherRoot m_root;
};

TEST_F(LauncherProgramTest, AFirstStartInstallsTheCopyAndRunsTheStartScriptOnce)
{
    m_root.WritePackage("3001");
    // An "app" folder in the user root, which the start is expected to remove.
    mkdir((m_root.userRoot() + "/app").c_str(), 0755);
    dvtest::WriteFile(m_root.root() + "/log/launcher.debug", "launcher_debug=7\nservice_debug=7\n");
    ASSERT_EQ(Run("launcher"), 0);
    EXPECT_EQ(dvtest::ReadFile(m_root.app() + "/INFO"), dvtest::LauncherRoot::Info("3001"));
    EXPECT_EQ(m_root.StartStopLog(), "start\n");
    EXPECT_NE(access((m_root.userRoot() + "/app").c_str(), F_OK), 0);
    const std::string log = Log();
    EXPECT_NE(log.find("[DEBUG] worker.cpp"), std::string::npos) << log;
    EXPECT_NE(log.find("extract package: '"), std::string::npos) << log;
    EXPECT_LT(log.find("user installation is ready"), log.find("done")) << log;
}

TEST_F(LauncherProgramTest, AnUpToDateCopyIsLeftAloneAndTheLauncherWaitsForTheScript)
{
    m_root.WritePackage("3001");
    m_root.WriteCopy("3001");
    const std::string before = dvtest::TreeSnapshot(m_root.app());
    // The script takes a second; the launcher ends only after it.
    ASSERT_EQ(system(("sed -i '1a sleep 1; echo ended >> \"$(dirname \"$0\")/../../script-ended\"' '" +
                      m_root.app() + "/package/start-stop'")
                         .c_str()),
              0);
    // Taken after the script was edited, as the state the launcher must leave alone. That it
    // differs from the first snapshot proves that a snapshot notices such a change. The added line
    // goes right after the "#!" line, and its path leads from the package folder two levels up to
    // the user root.
    const std::string changed = dvtest::TreeSnapshot(m_root.app());
    ASSERT_EQ(Run("launcher"), 0);
    EXPECT_EQ(dvtest::ReadFile(m_root.userRoot() + "/script-ended"), "ended\n");
    EXPECT_EQ(dvtest::TreeSnapshot(m_root.app()), changed);
    EXPECT_NE(before, changed);
    // Without a level file only warnings and above reach the log.
    EXPECT_EQ(Log().find("[DEBUG]"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("[INFO]"), std::string::npos) << Log();
}

TEST_F(LauncherProgramTest, ASecondLauncherEndsAtOnceWhileTheFirstWaits)
{
    m_root.WritePackage("3001");
    m_root.WriteCopy("3001");
    // Added at the end, so the script has written its log and started the client before it holds
    // the first launcher for three seconds.
    ASSERT_EQ(system(("echo 'sleep 3' >> '" + m_root.app() + "/package/start-stop'").c_str()), 0);
    // Run() blocks until its launcher ends, so the first one needs a thread.
    std::thread first([this] { EXPECT_EQ(Run("launcher"), 0); });
    // The first waits in its script, the client it started has settled.
    ASSERT_TRUE(dvtest::WaitFor([this] {
        return !m_root.StartStopLog().empty() &&
               !dvtest::ReadFile(m_root.userRoot() + "/client-starts").empty() &&
               !dvtest::ReadFile(m_root.userRoot() + "/ui.pid").empty();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string before = dvtest::TreeSnapshot(m_root.home());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run("launcher"), 0);
    // Two seconds leave room for starting up but are fewer than the script's three.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Compared before the join, while the first launcher should still be waiting, so that its
    // ending cannot change the tree.
    EXPECT_EQ(dvtest::TreeSnapshot(m_root.home()), before);
    first.join();
    EXPECT_EQ(m_root.StartStopLog(), "start\n");
}

TEST_F(LauncherProgramTest, AUserRootItCannotWriteIsNoOtherLauncherAndTheScriptStillRuns)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the launcher as another user";
    m_root.WritePackage("3001");
    // An older build than the package, so an upgrade is due and has to fail on the folder without
    // write permission.
    m_root.WriteCopy("3000");
    dvtest::WriteFile(m_root.root() + "/log/launcher.debug", "launcher_debug=7\nservice_debug=7\n");
    // The user's own ~/.Driftvale, left without write permission; its log
    // folder and the script's record stay writable.
    mkdir((m_root.userRoot() + "/log").c_str(), 0755);
    // Must exist beforehand: in a folder of mode 555 the script can append to a file but not
    // create one.
    dvtest::WriteFile(m_root.userRoot() + "/start-stop.log", "");
    // Mode 555 stops even the owner from writing but not root, which is why the launcher runs
    // under another user id.
    ASSERT_EQ(system(("chown -R 65534:65534 '" + m_root.home() + "' && chmod 555 '" + m_root.userRoot() + "'")
                         .c_str()),
              0);
    EXPECT_EQ(Run("setpriv --reuid=65534 --regid=65534 --clear-groups launcher"), 0);
    chmod(m_root.userRoot().c_str(), 0755);
    EXPECT_EQ(m_root.StartStopLog(), "start\n");
    const std::string log = Log();
    EXPECT_EQ(log.find("app has already launched"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERROR] single-instance.cpp"), std::string::npos) << log;
    EXPECT_NE(log.find("at max retries, exiting"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to upgrade package"), std::string::npos) << log;
    EXPECT_EQ(dvtest::ReadFile(m_root.app() + "/INFO"), dvtest::LauncherRoot::Info("3000"));
}

TEST_F(LauncherProgramTest, PlugInsComeFromTheProgramsOwnTreeWhereverItIsStartedFrom)
{
    m_root.WritePackage("3001");
    m_root.WriteCopy("3001");
    const std::string folder = m_root.home() + "/F";
    // The lib/plugins folder in the home is a decoy: it is what "../lib/plugins" means from folder
    // F, so a path worked out from the working folder would show in the output.
    ASSERT_EQ(system(("mkdir -p '" + folder + "' '" + m_root.home() + "/lib/plugins'").c_str()), 0);
    std::string out;
    ASSERT_EQ(Run("launcher", &out, folder), 0);
    EXPECT_EQ(out, "lib path = '" + m_root.root() + "/lib/plugins'\n");
    // From F, "../.." is the folder that holds both the home and R, so this starts the same
    // program by a relative path instead of through PATH.
    ASSERT_EQ(Run("../../R/bin/launcher", &out, folder), 0);
    EXPECT_EQ(out, "lib path = '" + m_root.root() + "/lib/plugins'\n");
}

} // namespace
