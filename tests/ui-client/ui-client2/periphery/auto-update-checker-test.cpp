/*
 * Runs the update checker against a shell script in the updater's place and checks the arguments,
 * environment, log and timers that result. The fixture gives each test its own install root,
 * system folder and database; a test adds servers and drops control files that steer the script.
 * After a launch the script records itself and ends, and the checker handles that end in the event
 * loop by setting its timers. Install root, system folder and installer type outlive the test
 * object, so TearDown puts them back.
 */
#include "ui-client/ui-client2/periphery/auto-update-checker.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "lib/system-db/system-db.h"
#include "tests/support/log-capture.h"
#include "tests/support/qt-application.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"
#include "ui-client/ui-client2/model/shell-api.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

using namespace std::chrono_literals;

const char kPassword[] = "s3cret-proxy-word";

// Keeps only parts that a separator ends: "a\n\nb\n" gives "a", "" and "b", while "a\nb" gives
// just "a". The empty part is needed for an empty argument, and a line still being written is not
// counted.
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        parts.push_back(text.substr(start, at - start));
    return parts;
}

// A checker over a system database and an install root whose recording
// driftvale-updater writes its arguments (one per line) and environment,
// then exits with the code in ROOT/exit, crashes when ROOT/crash exists and
// hangs when ROOT/hang does. Delayed launches are recorded, not timed.
class AutoUpdateCheckerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dvtest::EnsureQtApplication(); }

    void SetUp() override
    {
        SetInstallRoot(m_dir / "root");
        mkdir((m_dir / "system").c_str(), 0700);
        SHAPISetSystemWideFolder(QString::fromStdString(m_dir / "system"));
        AutoUpdateChecker::forgetInstallerType();
        ASSERT_EQ(SystemDB::initialize((m_dir / "sys.sqlite").c_str()), 0);
        SystemSettings::setProxySetting(ProxyInfo());
        ASSERT_EQ(system(("mkdir -p " + (m_dir / "root/Driftvale.app/bin")).c_str()), 0);
        const std::string root = m_dir / "root";
        // The line in runs is written after argv and environ, so a test that sees the run count
        // rise can read both at once. The hang replaces the shell by sleep under the same process
        // id, so killing the updater leaves no sleeper behind. The crash comes before the exit
        // code is read, so it wins over whatever ROOT/exit holds.
        dvtest::WriteFile(m_dir / "root/Driftvale.app/bin/driftvale-updater",
                          "#!/bin/sh\n"
                          "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                              root +
                              "/argv.tmp\n"
                              "mv " +
                              root + "/argv.tmp " + root +
                              "/argv\n"
                              "cat /proc/$$/environ > " +
                              root +
                              "/environ\n"
                              "echo run >> " +
                              root +
                              "/runs\n"
                              "[ -e " +
                              root +
                              "/hang ] && exec sleep 60\n"
                              "[ -e " +
                              root +
                              "/crash ] && kill -9 $$\n"
                              "exit $(cat " +
                              root + "/exit 2>/dev/null || echo 0)\n");
        chmod((m_dir / "root/Driftvale.app/bin/driftvale-updater").c_str(), 0755);
        // The recorder never calls a launch back, so an armed delay cannot lead to a second run
        // within a test.
        m_checker.setSingleShot([this](int msec) { m_armed.push_back(msec); });
    }
    void TearDown() override
    {
        m_checker.stop();
        SystemDB::destroy();
        SetInstallRoot("");
        SHAPISetSystemWideFolder("/opt/Quillmar/Driftvale");
        AutoUpdateChecker::forgetInstallerType();
    }

    // Adds one more connection at each call, even for the same address and user, so a test can
    // have several servers. The id is read from info only after the entry is stored. A failed
    // ASSERT returns from this helper, not from the calling test.
    void AddServer(long build)
    {
        ConnectionInfo info;
        info.server_ip = "127.0.0.1";
        info.username = "alice";
        ASSERT_EQ(SystemDB::setConnectionEntry(info, ProxyInfo{}, TunnelInfo{}), 0);
        VersionInfo version;
        version.build_number = build;
        ASSERT_EQ(SystemDB::setPackageVersion(info.conn_id, version), 0);
    }

    std::string Root(const std::string& rel) const { return m_dir / ("root/" + rel); }
    int Runs() const { return static_cast<int>(Split(dvtest::ReadFile(Root("runs")), '\n').size()); }

    // Runs the event loop until the updater's end has been handled.
    bool RunOnce()
    {
        // Taken before the launch, since the script may add its line before the first check below.
        const int before = Runs();
        m_checker.launchDriftvaleUpdater();
        // Events are processed inside the wait because the end of the process reaches the checker
        // through the event loop. The timer condition proves that this end was handled only if the
        // timer was idle before the launch.
        return dvtest::WaitFor([&] {
            QCoreApplication::processEvents();
            return Runs() > before && !m_checker.isUpdaterRunning() && m_checker.periodicTimer().isActive();
        });
    }

    dvtest::TempDir m_dir;
    AutoUpdateChecker m_checker;
    std::vector<int> m_armed;
};

TEST_F(AutoUpdateCheckerTest,
       TheCommandLineCarriesEveryServerVersionHighestFirstAndTheProxyWithoutItsPassword)
{
    AddServer(3000);
    AddServer(3100);
    AddServer(3100);
    // Servers are added as 3000, 3100, 3100 and expected as 3100, 3100, 3000: sorted downwards,
    // with duplicates kept. The installer is portable because the system folder holds no INFO.
    const std::vector<std::string> head{"--root-path",
                                        m_dir / "system",
                                        "--portable-path",
                                        m_dir / "root",
                                        "--os",
                                        "linux",
                                        "--arch",
                                        "i686",
                                        "--osversion",
                                        "unknown",
                                        "--installer",
                                        "portable",
                                        "--client-version",
                                        "3501",
                                        "--server-version",
                                        "3100",
                                        "--server-version",
                                        "3100",
                                        "--server-version",
                                        "3000"};
    struct Case {
        const char* name;
        bool use_proxy;
        const char* user;
        std::vector<std::string> proxy_args;
    };
    // A user name is set even with the proxy off, to show that the switch alone decides. An empty
    // user still gives the option followed by an empty argument, which the script prints as an
    // empty line.
    const Case cases[] = {
        {"proxy off", false, "bob", {}},
        {"proxy on",
         true,
         "bob",
         {"--proxy-server", "proxy.example", "--proxy-port", "3128", "--proxy-username", "bob"}},
        {"empty user",
         true,
         "",
         {"--proxy-server", "proxy.example", "--proxy-port", "3128", "--proxy-username", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyInfo proxy;
        proxy.use_proxy = c.use_proxy;
        proxy.proxy_ip = "proxy.example";
        proxy.proxy_port = 3128;
        proxy.user_name = c.user;
        proxy.password = kPassword;
        SystemSettings::setProxySetting(proxy);
        const dvtest::LogCapture log("driftvale_updater=7\n");
        ASSERT_TRUE(RunOnce());

        std::vector<std::string> expected = head;
        expected.insert(expected.end(), c.proxy_args.begin(), c.proxy_args.end());
        EXPECT_EQ(Split(dvtest::ReadFile(Root("argv")), '\n'), expected);
        const std::vector<std::string> env = Split(dvtest::ReadFile(Root("environ")), '\0');
        const std::string variable = std::string("UPDATER_PROXY_PASSWORD=") + kPassword;
        EXPECT_EQ(std::count(env.begin(), env.end(), variable), c.use_proxy ? 1 : 0);
        // The count above misses the variable when it has another value, such as an empty one with
        // the proxy off; here an entry of that name must carry the exact password.
        for (const std::string& entry : env) {
            if (entry.rfind("UPDATER_PROXY_PASSWORD=", 0) == 0) {
                EXPECT_EQ(entry, variable);
            }
        }
        // The password belongs in the child's environment; set in this process, it would be
        // inherited by later children too.
        EXPECT_EQ(getenv("UPDATER_PROXY_PASSWORD"), nullptr);
        EXPECT_TRUE(log.Has("Start driftvale updater."));
        EXPECT_FALSE(log.Has(kPassword));
    }
}

TEST_F(AutoUpdateCheckerTest, OnlyANormalExitWith32RunsAgainAfterAMinuteAndEveryEndRestartsTheDay)
{
    AddServer(3100);
    struct Case {
        const char* name;
        const char* exit_code;
        bool crash;
        std::vector<int> armed;
    };
    // The crash case leaves 32 in ROOT/exit, but the script kills itself before it gets there, so
    // the repeat must not be armed by an end through a signal.
    const Case cases[] = {
        {"exit 0", "0", false, {}},
        {"exit 1", "1", false, {}},
        {"exit 32", "32", false, {AutoUpdateChecker::CHECK_DELAY_AFTER_START}},
        {"crash", "32", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dvtest::WriteFile(Root("exit"), c.exit_code);
        if (c.crash)
            dvtest::WriteFile(Root("crash"), "");
        else
            unlink(Root("crash").c_str());
        m_armed.clear();
        // Makes the timer idle, so that RunOnce can succeed only when the end of this very run has
        // started it again.
        m_checker.stop();
        ASSERT_FALSE(m_checker.periodicTimer().isActive());
        ASSERT_TRUE(RunOnce());
        EXPECT_EQ(m_armed, c.armed);
        EXPECT_EQ(m_checker.periodicTimer().interval(), AutoUpdateChecker::CHECK_PERIOD);
    }
}

TEST_F(AutoUpdateCheckerTest, StartArmsTheFirstRunAMinuteLaterAndTheDailyTimer)
{
    m_checker.start();
    EXPECT_EQ(m_armed, std::vector<int>{AutoUpdateChecker::CHECK_DELAY_AFTER_START});
    EXPECT_TRUE(m_checker.periodicTimer().isActive());
    EXPECT_EQ(m_checker.periodicTimer().interval(), AutoUpdateChecker::CHECK_PERIOD);
    m_checker.stop();
    EXPECT_FALSE(m_checker.periodicTimer().isActive());
}

TEST_F(AutoUpdateCheckerTest, WithoutAServerNothingRunsAndAMissingUpdaterIsOnlyLogged)
{
    {
        const dvtest::LogCapture log("driftvale_updater=7\n");
        m_checker.launchDriftvaleUpdater();
        EXPECT_TRUE(log.Has("Empty server list, skip update check."));
    }
    AddServer(3100);
    // With a server present the checker gets past the empty list and fails at starting the process
    // instead.
    unlink(Root("Driftvale.app/bin/driftvale-updater").c_str());
    const dvtest::LogCapture log("driftvale_updater=7\n");
    m_checker.launchDriftvaleUpdater();
    EXPECT_TRUE(log.Has("Failed to start driftvale updater."));
    QCoreApplication::processEvents();
    EXPECT_EQ(Runs(), 0);
    EXPECT_TRUE(m_armed.empty());
    EXPECT_FALSE(m_checker.periodicTimer().isActive());
}

TEST_F(AutoUpdateCheckerTest, ARunningUpdaterIsNotStartedTwiceAndStopKillsIt)
{
    AddServer(3100);
    dvtest::WriteFile(Root("hang"), "");
    m_checker.launchDriftvaleUpdater();
    // The script writes its line before it hangs, so the updater is still running when the slot
    // below asks for another launch.
    ASSERT_TRUE(dvtest::WaitFor([&] { return Runs() == 1; }));
    m_checker.slotPackageUpdate_StartFromClientManager();
    m_checker.stop();
    // The killed run's end may restart the day's timer; nothing runs again.
    QCoreApplication::processEvents();
    EXPECT_EQ(Runs(), 1);
    EXPECT_TRUE(m_armed.empty());
}

TEST_F(AutoUpdateCheckerTest, TheInstallerTypeComesFromTheSystemInfoFileReadOnce)
{
    std::string nested(10000, '[');
    struct Case {
        const char* name;
        std::string info; // empty: no INFO file
        const char* type;
    };
    // A missing file means portable, while a file without the key in its Package group means
    // unknown, however broken the content. The random bytes are given with their length because a
    // plain literal would end at the embedded NUL.
    const Case cases[] = {
        {"no INFO", "", "portable"},
        {"installer", "[Package]\ninstaller=deb\n", "deb"},
        {"no key", "[Package]\nversion=1\n", "unknown"},
        {"other group", "[Other]\ninstaller=deb\n", "unknown"},
        {"nested brackets", nested, "unknown"},
        {"random bytes", std::string("\x01\xff\x80[\x00=\n\xfe", 9), "unknown"},
        {"10 MiB", std::string(10 << 20, 'x'), "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutoUpdateChecker::forgetInstallerType();
        unlink((m_dir / "system/INFO").c_str());
        if (!c.info.empty())
            dvtest::WriteFile(m_dir / "system/INFO", c.info);
        EXPECT_EQ(AutoUpdateChecker::getInstallerType().toStdString(), c.type);
    }
    AutoUpdateChecker::forgetInstallerType();
    dvtest::WriteFile(m_dir / "system/INFO", "[Package]\ninstaller=deb\n");
    EXPECT_EQ(AutoUpdateChecker::getInstallerType(), "deb");
    // The file now says rpm, but the type read as deb stays until forgetInstallerType is called.
    dvtest::WriteFile(m_dir / "system/INFO", "[Package]\ninstaller=rpm\n");
    EXPECT_EQ(AutoUpdateChecker::getInstallerType(), "deb");
}

} // namespace
