/*
 * Drives Service and LinuxService against a temporary install root: which build counts as newer,
 * how a package replaces the installed copy, and which process the pid file may stop. The upgrade
 * tests write a package and sometimes an older copy, run PreUpgrade, IsNeedUpgrade and
 * HandlePackageUpgrade in that order, then check the folders and the captured log. The install
 * root is static state, which the fixture sets before each test and resets after it. The signal
 * tests start real child processes, and the one that feeds in wrong pids first reruns itself in a
 * PID namespace of its own.
 */
#include "ui-client/launcher/linux-service.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/effective-user.h"
#include "tests/support/log-capture.h"
#include "tests/support/scheduling-slack.h"
#include "tests/support/wait-for.h"
#include "tests/ui-client/launcher/launcher-fixture.h"
#include "ui-client/ui-client2/texts/str-table.h"

using dvtest::PackageEntry;

namespace {

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        StrTable::InitStrTable();
        Service::SetInstallRoot(m_root.root());
    }
    // The root is static and would outlast the fixture, so it is reset here, before m_root is
    // destroyed.
    void TearDown() override { Service::SetInstallRoot(""); }

    // Runs the worker's order of service steps: 0 when the copy holds the package.
    int Upgrade()
    {
        LinuxService service;
        service.PreUpgrade();
        // The 1 means that no upgrade was called for and HandlePackageUpgrade never ran, which
        // keeps it apart from the -1 of an upgrade that failed.
        return service.IsNeedUpgrade() ? service.HandlePackageUpgrade() : 1;
    }

    dvtest::LauncherRoot m_root;
    dvtest::LogCapture m_log{"service_debug=7\nextractor_debug=7\n"};
};

// A child that the test reaps as soon as it ends, so a signalled one does
// not linger as a zombie that still answers signal 0.
class Child {
public:
    Child(const std::string& program, const std::string& arg, bool ignore_term)
    {
        m_pid = fork();
        if (m_pid == 0) {
            // An ignored signal stays ignored across exec, while a handler would be reset, so this
            // works for any program started below.
            if (ignore_term)
                signal(SIGTERM, SIG_IGN);
            execl(program.c_str(), program.c_str(), arg.c_str(), static_cast<char*>(nullptr));
            // Reached only when exec fails. _exit skips the exit handlers and stream flushing that
            // the forked copy of the test program would otherwise run a second time.
            _exit(127);
        }
        // Blocks in waitpid on its own thread, so the end is noted when it happens and not when
        // the test next looks. Only this thread touches m_status; m_ended_at is atomic because the
        // test's thread reads it meanwhile.
        m_reaper = std::thread([this] {
            waitpid(m_pid, &m_status, 0);
            m_ended_at = std::chrono::steady_clock::now().time_since_epoch().count();
        });
    }
    ~Child()
    {
        // SIGKILL cannot be ignored, so waitpid returns even for a child that ignores SIGTERM. The
        // join must follow, since destroying a thread that is still joinable terminates the
        // program.
        kill(m_pid, SIGKILL);
        m_reaper.join();
    }
    pid_t pid() const { return m_pid; }
    bool Ended() const { return m_ended_at.load() != 0; }
    // When it was reaped; the clock's epoch while it runs.
    std::chrono::steady_clock::time_point EndedAt() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_ended_at.load()));
    }

private:
    pid_t m_pid = -1;
    int m_status = 0;
    // Ticks of the steady clock, where 0 doubles as "still running".
    std::atomic<std::chrono::steady_clock::rep> m_ended_at{0};
    std::thread m_reaper;
};

TEST(VersionInfoTest, BuildNumbersAndTheDecision)
{
    // The number is the leading integer: blanks before it and text after it are skipped, so
    // "3001abc" gives 3001. Text without a number gives 0, and so does a value that does not fit
    // an int: 2147483647 is kept, 2147483648 is not.
    const struct {
        const char* text;
        int number;
    } builds[] = {{"3001", 3001}, {"abc", 0},       {"3001abc", 3001},           {"-5", -5},
                  {"", 0},        {" 42", 42},      {"99999999999999999999", 0}, {"2147483647", 2147483647},
                  {"+7", 7},      {"2147483648", 0}};
    for (const auto& b : builds)
        EXPECT_EQ(Service::BuildNumber(b.text), b.number) << b.text;

    // The arguments are the copy's build, the package's build and whether the client is present. A
    // copy whose build is "abc" counts as 0, which is below 3001, so it is upgraded; a newer copy,
    // 3002 against 3001, is never downgraded.
    EXPECT_TRUE(LinuxService::NeedsUpgrade("3000", "3001", true));
    EXPECT_FALSE(LinuxService::NeedsUpgrade("3001", "3001", true));
    EXPECT_TRUE(LinuxService::NeedsUpgrade("3001", "3001", false));
    EXPECT_FALSE(LinuxService::NeedsUpgrade("3002", "3001", true));
    EXPECT_TRUE(LinuxService::NeedsUpgrade("abc", "3001", true));
    EXPECT_FALSE(LinuxService::NeedsUpgrade("3001", "", true));
}

TEST(VersionInfoTest, OddInfoFilesGiveTheirBuildOrNothing)
{
    dvtest::TempDir dir;
    // Of doubled keys the last one wins. The binary case passes its length explicitly, because its
    // first byte is a NUL that would otherwise end the string at once.
    const struct {
        const char* name;
        std::string text;
        const char* build;
    } cases[] = {
        {"empty", "", ""},
        {"binary", std::string("\0\x01\xff[Version\n\x80=\x01", 14), ""},
        {"no Version group", "[Other]\nbuild_version=3001\n", ""},
        {"CRLF lines", "[Version]\r\nbuild_version=3001\r\nmajor_version=1\r\n", "3001"},
        {"doubled keys", "[Version]\nbuild_version=3000\nbuild_version=3001\n", "3001"},
        {"10 MiB", "[Version]\nbuild_version=3001\nmajor_version=" + std::string(10 << 20, '1') + "\n",
         "3001"},
    };
    for (const auto& c : cases) {
        dvtest::WriteFile(dir / "INFO", c.text);
        // A fresh struct for each case, because a read that finds nothing may leave the old value
        // standing, as the missing file below shows.
        Service::VersionInfo info;
        Service::ReadVersionInfo(dir / "INFO", info);
        EXPECT_EQ(info.build_version, c.build) << c.name;
    }
    Service::VersionInfo info;
    info.build_version = "kept";
    Service::ReadVersionInfo(dir / "missing", info);
    EXPECT_EQ(info.build_version, "kept");
}

TEST_F(ServiceTest, APackageInstallsWhereThereIsNoCopy)
{
    m_root.WritePackage("3001");
    ASSERT_EQ(Upgrade(), 0);
    EXPECT_EQ(dvtest::ReadFile(m_root.app() + "/INFO"), dvtest::LauncherRoot::Info("3001"));
    // The package's execute permission has to survive the unpacking, or the client could not be
    // started.
    EXPECT_EQ(access((m_root.app() + "/bin/driftvale-ui").c_str(), X_OK), 0);
    EXPECT_EQ(dvtest::FolderNames(m_root.userRoot()), std::vector<std::string>{"Driftvale.app"});
}

TEST_F(ServiceTest, EqualBuildsNeedNoUpgradeUnlessTheClientIsMissing)
{
    m_root.WritePackage("3001");
    m_root.WriteCopy("3001");
    LinuxService service;
    service.PreUpgrade();
    EXPECT_FALSE(service.IsNeedUpgrade());
    // The same object changes its answer without another PreUpgrade, so the client's presence is
    // looked up at each IsNeedUpgrade call.
    unlink((m_root.app() + "/bin/driftvale-ui").c_str());
    EXPECT_TRUE(service.IsNeedUpgrade());
}

TEST_F(ServiceTest, AnOlderCopyIsUpgradedAndItsBackupsRemoved)
{
    m_root.WritePackage("3001", "zip");
    m_root.WriteCopy("3000");
    // Leftovers of runs that failed take the first two backup names.
    for (const std::string name : {"_tmp", "_tmp1"}) {
        mkdir((m_root.app() + name).c_str(), 0755);
        // The file inside is what makes the name taken: rename replaces an empty folder without
        // complaint but fails on one that has content.
        dvtest::WriteFile(m_root.app() + name + "/left", "x");
    }
    ASSERT_EQ(Upgrade(), 0);
    EXPECT_EQ(dvtest::ReadFile(m_root.app() + "/images/readme"), "build 3001");
    EXPECT_EQ(dvtest::FolderNames(m_root.userRoot()), std::vector<std::string>{"Driftvale.app"});
    // The tries go _tmp, _tmp1, _tmp2. The first two are logged as failed and the third succeeds,
    // so no failure may name _tmp2. The folder list above shows that the leftovers are removed
    // along with the new backup.
    EXPECT_TRUE(m_log.Has("failed to backup app from '" + m_root.app() + "' -> '" + m_root.app() + "_tmp1'"));
    EXPECT_FALSE(m_log.Has("-> '" + m_root.app() + "_tmp2'"));
}

TEST_F(ServiceTest, AFailedUnpackingPutsTheOldCopyBackByteForByte)
{
    // The link sends "lib" to the home folder, so unpacking "lib/planted" through it would write
    // outside the copy. The other two packages try a path that climbs out with ".." and an entry
    // that is neither file, folder nor link.
    std::vector<PackageEntry> hostile = dvtest::LauncherRoot::Entries("3001");
    hostile.push_back({"lib", PackageEntry::Symlink, m_root.home()});
    hostile.push_back({"lib/planted", PackageEntry::File, "x"});
    const std::vector<std::vector<PackageEntry>> packages = {
        hostile,
        {{"INFO", PackageEntry::File, "i"}, {"../escaped", PackageEntry::File, "x"}},
        {{"INFO", PackageEntry::File, "i"}, {"pipe", PackageEntry::Fifo, ""}},
    };
    m_root.WriteCopy("3000");
    // Taken once for all rounds: each rollback has to restore this state, which is then the
    // starting point of the next package.
    const std::string before = dvtest::TreeSnapshot(m_root.app());
    for (const auto& entries : packages) {
        m_root.WritePackage("3001", entries);
        EXPECT_EQ(Upgrade(), -1);
        EXPECT_TRUE(m_log.Has("Failed to extract package, rollback to old installation"));
        // The user root itself only saw the renames there and back.
        EXPECT_EQ(dvtest::TreeSnapshot(m_root.app()), before);
        // A file written through "../escaped" would show up here, beside the app folder; one
        // written through the "lib" link would show up in the home folder checked next.
        EXPECT_EQ(dvtest::FolderNames(m_root.userRoot()), std::vector<std::string>{"Driftvale.app"});
        EXPECT_EQ(dvtest::FolderNames(m_root.home()), std::vector<std::string>{".Driftvale"});
    }
}

TEST_F(ServiceTest, AnEmptyPackageWritesNothing)
{
    // A package without entries counts as a failed extraction, not as an empty success. As no copy
    // was written, there is no backup to put back and the other failure message is logged.
    m_root.WritePackage("3001", std::vector<PackageEntry>{});
    EXPECT_EQ(Upgrade(), -1);
    EXPECT_TRUE(m_log.Has("Failed to calculate total file numbers, ret: 0"));
    EXPECT_TRUE(m_log.Has("Failed to extract package, and no old installation to rollback"));
    EXPECT_TRUE(dvtest::FolderNames(m_root.app()).empty());
}

TEST_F(ServiceTest, WhenNoBackupNameCanBeTakenTheCopyStaysUntouched)
{
    m_root.WritePackage("3001");
    m_root.WriteCopy("3000");
    const std::string before = dvtest::TreeSnapshot(m_root.home());
    int result = 0;
    {
        // Lives only for this block, so the upgrade runs as a user whose renames fail, while the
        // snapshot afterwards is taken as the test's own user again.
        dvtest::EffectiveUser nobody;
        if (!nobody.ok())
            GTEST_SKIP() << "cannot act as another user here";
        result = Upgrade();
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(m_log.Has("failed to backup app from '" + m_root.app() + "' -> '" + m_root.app() +
                          "_tmp9' at max retries, exiting"));
    EXPECT_EQ(dvtest::TreeSnapshot(m_root.home()), before);
}

TEST_F(ServiceTest, TheAgedFolderIsRemoved)
{
    mkdir((m_root.userRoot() + "/app").c_str(), 0755);
    // Content makes the folder one that a plain rmdir could not remove.
    dvtest::WriteFile(m_root.userRoot() + "/app/f", "x");
    LinuxService().RemoveAgedFolders();
    EXPECT_TRUE(dvtest::FolderNames(m_root.userRoot()).empty());
}

// Reruns the calling test in a PID namespace of its own (unshare), so that
// a wrong signal, to every process for -1 or to pid 1, reaches nothing
// outside it: true when the caller is that rerun and should go on, false
// after the rerun, whose result becomes the caller's.
bool InOwnPidNamespace()
{
    // The command below sets this variable for the rerun alone; without it the rerun would start
    // another rerun, and so on.
    if (getenv("DV_OWN_PID_NAMESPACE") != nullptr)
        return true;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The program by its real path: the rerun sees only its own /proc.
    const std::string command = std::string("DV_OWN_PID_NAMESPACE=1 unshare --pid --fork --mount-proc '") +
                                dvtest::RealPath("/proc/self/exe") +
                                "' --gtest_filter=" + test->test_suite_name() + "." + test->name() +
                                " >/dev/null 2>&1";
    // unshare puts only its children in the new namespace, hence --fork, which makes the test
    // program pid 1 there. The filter picks just the calling test, and the exit status is all that
    // comes back, as the output is discarded.
    const int status = system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "in its own PID namespace the test failed";
    return false;
}

TEST_F(ServiceTest, ThePidFileSignalsOnlyOurOwnClient)
{
    if (!InOwnPidNamespace())
        return;
    m_root.WriteCopy("3000");
    // A live process that is not our client: its pid is valid, so StopService must tell by more
    // than the number that it is to be left alone.
    Child sleeper("/bin/sleep", "30", false);
    const std::string pid_file = m_root.userRoot() + "/ui.pid";
    // For kill, 0 means the caller's own process group and -1 every process it may signal.
    // 1099511627776 is 2 to the power of 40, whose low 32 bits are all zero, so cutting it to an
    // int would turn it into 0.
    const std::string cases[] = {
        "pid=\"" + std::to_string(sleeper.pid()) + "\"\n",
        "pid=\"0\"\n",
        "pid=\"-1\"\n",
        "pid=\"1\"\n",
        "pid=\"text\"\n",
        "pid=\"1099511627776\"\n",
        "pid=\"\"\n",
        "",
        "pid=" + std::string(1 << 20, '7') + "\n",
        "not a pair\n",
    };
    for (const std::string& text : cases) {
        dvtest::WriteFile(pid_file, text);
        const auto start = std::chrono::steady_clock::now();
        LinuxService().StopService();
        // No client was found, so there is nothing to poll for and the call has to return without
        // even one poll's wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, dvtest::kSchedulingSlack) << text.substr(0, 40);
        EXPECT_FALSE(sleeper.Ended()) << text.substr(0, 40);
    }
    // Neither a FIFO (no hang) nor a folder is read.
    unlink(pid_file.c_str());
    // Opening a FIFO for reading blocks until a writer comes, and none ever does here.
    ASSERT_EQ(mkfifo(pid_file.c_str(), 0600), 0);
    LinuxService().StopService();
    unlink(pid_file.c_str());
    ASSERT_EQ(mkdir(pid_file.c_str(), 0700), 0);
    LinuxService().StopService();
    EXPECT_FALSE(sleeper.Ended());

    // A stale pid stops nothing, and the upgrade goes on.
    rmdir(pid_file.c_str());
    dvtest::WriteFile(pid_file, "pid=\"" + std::to_string(sleeper.pid()) + "\"\n");
    m_root.WritePackage("3001");
    EXPECT_EQ(Upgrade(), 0);
    EXPECT_FALSE(sleeper.Ended());
}

TEST_F(ServiceTest, AnUpgradeKillsOurClientIgnoringSigtermAfterFivePolls)
{
    m_root.WritePackage("3001");
    m_root.WriteCopy("3000");
    Child client(m_root.app() + "/bin/driftvale-ui", "60", true);
    // The pid file appears once the client is up; an upgrade started earlier would find no pid and
    // stop nothing.
    ASSERT_TRUE(dvtest::WaitFor([&] { return dvtest::ReadFile(m_root.userRoot() + "/ui.pid").size() > 0; }));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Upgrade(), 0);
    // Must hold before EndedAt is used: until the reaper has run, it gives the clock's epoch and
    // the difference below would be meaningless.
    ASSERT_TRUE(dvtest::WaitFor([&] { return client.Ended(); }, std::chrono::seconds(2)));
    // The kill, not the upgrade's end: copying the package after it takes
    // what the disk gives.
    const auto killed = client.EndedAt() - start;
    // Five polls of one second each make 5 s; the lower bound leaves 100 ms for rounding.
    EXPECT_GE(killed, std::chrono::milliseconds(4900));
    EXPECT_LT(killed, std::chrono::seconds(5) + dvtest::kSchedulingSlack);
    EXPECT_EQ(dvtest::ReadFile(m_root.app() + "/images/readme"), "build 3001");
    EXPECT_EQ(dvtest::FolderNames(m_root.userRoot()),
              (std::vector<std::string>{"Driftvale.app", "client-starts", "ui.pid"}));
}

TEST_F(ServiceTest, OurClientThatEndsOnSigtermCausesNoDelay)
{
    m_root.WriteCopy("3000");
    Child client(m_root.app() + "/bin/driftvale-ui", "60", false);
    ASSERT_TRUE(dvtest::WaitFor([&] { return dvtest::ReadFile(m_root.userRoot() + "/ui.pid").size() > 0; }));
    const auto start = std::chrono::steady_clock::now();
    // Called directly and not through Upgrade, so that the time measured holds no unpacking.
    LinuxService().StopService();
    // One poll's second, not the five before the kill.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1) + dvtest::kSchedulingSlack);
    EXPECT_TRUE(dvtest::WaitFor([&] { return client.Ended(); }, std::chrono::seconds(2)));
}

} // namespace
