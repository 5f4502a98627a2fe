/*
 * Checks where the daemon's settings come from: defaults, partly built from the home folder, and
 * the values that a key=value file lays over them. Tests that build a Settings first point the
 * home path at a temporary folder, so that the real one is neither read nor changed. A file that
 * can't be parsed fails as a whole, while a single number out of range keeps its default and
 * leaves a warning, so the tests look at the result, the values and the warnings separately.
 */
#include "client/core/daemon-services/settings.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "lib/util/home-dir.h"
#include "tests/support/temp-dir.h"

namespace {

using dvtest::TempDir;
using dvtest::WriteFile;

// A fresh Settings in a temporary home, loaded from the given file text.
struct Loaded {
    explicit Loaded(const std::string& text) : override_home(home.path())
    {
        WriteFile(home / "client.conf", text);
        // Kept for the test to check, because the fatal gtest assertions can't be used in a
        // constructor.
        result = settings.loadConfigSettings(home / "client.conf");
    }

    // The order of these members matters, since they are built from top to bottom and destroyed in
    // reverse. The folder must exist before the override takes its path, and the override must
    // hold for as long as settings lives.
    TempDir home;
    HomePathOverride override_home;
    Settings settings;
    int result = 0;
};

TEST(SettingsTest, DefaultsKeepTheDatabasesInThePrivateFolder)
{
    TempDir home;
    HomePathOverride override_home(home.path());
    Settings settings;
    EXPECT_EQ(settings.getFStatDbPath().str(), home / ".Driftvale/data/db/file-status.sqlite");
    EXPECT_EQ(settings.getFilterDbPath().str(), home / ".Driftvale/data/db/filter.sqlite");
    EXPECT_EQ(settings.getHistoryDbPath().str(), home / ".Driftvale/data/db/history.sqlite");
    EXPECT_EQ(settings.getSystemFilterPath().str(), home / ".Driftvale/data/config/filter");
    // The pid file and the logs have fixed system paths that don't follow the home folder.
    EXPECT_EQ(settings.getPidFilePath().str(), "/var/run/driftvale-daemon.pid");
    EXPECT_EQ(settings.getLogFilePath().str(), "/var/log/driftvale-daemon.log");
    EXPECT_EQ(settings.getLogLevelFilePath().str(), "/var/log/driftvale-daemon.debug");
    EXPECT_EQ(settings.getWorkDirName().str(), ".QuillmarWorkingDirectory");
    EXPECT_EQ(settings.getWorkerCount(), 3u);
    EXPECT_EQ(settings.getUIPort(), 1024);
    EXPECT_FALSE(settings.isForeground());
    EXPECT_TRUE(settings.getCertPath().empty());
    EXPECT_TRUE(settings.getSocketPath().empty());
    EXPECT_TRUE(settings.getUISocketPath().empty());

    ASSERT_EQ(settings.preparePrivateFolders(), 0);
    for (const char* folder : {".Driftvale", ".Driftvale/data", ".Driftvale/data/db"}) {
        struct stat st {};
        ASSERT_EQ(stat((home / folder).c_str(), &st), 0) << folder;
        // The mask keeps the setuid, setgid and sticky bits along with the permissions, so a
        // folder with one of those set fails too.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
}

TEST(SettingsTest, AConfiguredPathGetsNoFolderMade)
{
    Loaded l("filter_db_path=" + std::string("/nonexistent-dv/x/filter.sqlite") + "\n");
    ASSERT_EQ(l.result, 0);
    // The result is not checked, because only the absence of the folder matters here.
    l.settings.preparePrivateFolders();
    struct stat st {};
    // Looks at the topmost folder, which would have to be made first; if it is missing, nothing
    // below it was made either.
    EXPECT_NE(stat("/nonexistent-dv", &st), 0);
}

TEST(SettingsTest, AFileThatCannotBeReadKeepsEveryDefaultAndSaysSo)
{
    for (const char* text : {"", "ui_port=6001\nthis line has no equals sign\n"}) {
        TempDir home;
        HomePathOverride override_home(home.path());
        Settings settings;
        // A case without text writes no file and loads a path that does not exist.
        const std::string path = *text == '\0' ? home / "missing.conf" : home / "client.conf";
        if (*text != '\0')
            WriteFile(path, text);
        EXPECT_EQ(settings.loadConfigSettings(path), -1) << text;
        // The good ui_port line comes before the bad one and still has no effect: a file is
        // applied completely or not at all.
        EXPECT_EQ(settings.getUIPort(), 1024) << text;
        ASSERT_EQ(settings.loadWarnings().size(), 1u) << text;
        EXPECT_NE(settings.loadWarnings()[0].find(path), std::string::npos);
    }
}

// One config file and what must hold after loading it. A case that sets one key repeats the
// defaults for the others: 3 workers, port 1024, not in the foreground.
struct ValueCase {
    const char* text;
    size_t workers;
    int ui_port;
    bool foreground;
    size_t warnings;
};

TEST(SettingsTest, NumbersAndFlagsAreReadAsTheDaemonExpects)
{
    // Numbers are read from their leading digits, so 6001x gives 6001 and text without digits
    // gives 0. That is why worker_count=abc ends as 0 workers without a warning: 0 is within the
    // range. Only the exact text true sets the flag; True leaves it off.
    const ValueCase cases[] = {
        {"worker_count=5\n", 5, 1024, false, 0},
        {"worker_count=0\n", 0, 1024, false, 0},
        {"worker_count=64\n", 64, 1024, false, 0},
        {"worker_count=abc\n", 0, 1024, false, 0},
        // Outside 0-64 the task table would be sized by a bad number.
        {"worker_count=-1\n", 3, 1024, false, 1},
        {"worker_count=65\n", 3, 1024, false, 1},
        {"worker_count=99999999999\n", 3, 1024, false, 1},
        {"ui_port=6001x\n", 3, 6001, false, 0},
        {"ui_port=x\n", 3, 0, false, 0},
        {"is_foreground=true\n", 3, 1024, true, 0},
        {"is_foreground=True\n", 3, 1024, false, 0},
        {"is_foreground=\"\"\n", 3, 1024, false, 0},
        {"ui_db_path=/elsewhere\nworker_count=2\n", 2, 1024, false, 0},
    };
    for (const ValueCase& c : cases) {
        Loaded l(c.text);
        // A refused number is a warning and not a failure, so the load succeeds in every case.
        EXPECT_EQ(l.result, 0) << c.text;
        EXPECT_EQ(l.settings.getWorkerCount(), c.workers) << c.text;
        EXPECT_EQ(l.settings.getUIPort(), c.ui_port) << c.text;
        EXPECT_EQ(l.settings.isForeground(), c.foreground) << c.text;
        EXPECT_EQ(l.settings.loadWarnings().size(), c.warnings) << c.text;
    }
}

TEST(SettingsTest, EmptyValuesKeepAndLaterLoadsOverlay)
{
    Loaded l(
        "cert_path=\"\"\npid_file_path=/run/a.pid\nsocket_path=/run/d.sock\nui_socket_path=/run/u.sock\n");
    EXPECT_TRUE(l.settings.getCertPath().empty());
    EXPECT_EQ(l.settings.getPidFilePath().str(), "/run/a.pid");
    EXPECT_EQ(l.settings.getSocketPath().str(), "/run/d.sock");
    EXPECT_EQ(l.settings.getUISocketPath().str(), "/run/u.sock");
    // Loaded into the same object. The empty pid_file_path must keep /run/a.pid from the first
    // file and not return to the built-in default, while cert_path takes its new value.
    WriteFile(l.home / "second.conf", "pid_file_path=''\ncert_path=/etc/ca.pem\n");
    ASSERT_EQ(l.settings.loadConfigSettings(l.home / "second.conf"), 0);
    EXPECT_EQ(l.settings.getPidFilePath().str(), "/run/a.pid");
    EXPECT_EQ(l.settings.getCertPath().str(), "/etc/ca.pem");
}

TEST(SettingsTest, TheWatchRetryIntervalIsAtLeastOneSecond)
{
    // Stricter than worker_count: the text soon is refused with a warning and leaves 600, where
    // worker_count=abc is taken as 0 without one.
    const struct {
        const char* text;
        unsigned seconds;
        size_t warnings;
    } cases[] = {
        {"", 600, 0},
        {"watch_retry_interval=60\n", 60, 0},
        {"watch_retry_interval=1\n", 1, 0},
        // No pause between retries would ask the kernel again every round.
        {"watch_retry_interval=0\n", 600, 1},
        {"watch_retry_interval=-5\n", 600, 1},
        {"watch_retry_interval=soon\n", 600, 1},
    };
    for (const auto& c : cases) {
        Loaded l(c.text);
        EXPECT_EQ(l.settings.getWatchRetryInterval(), c.seconds) << c.text;
        EXPECT_EQ(l.settings.loadWarnings().size(), c.warnings) << c.text;
    }
}

TEST(SettingsTest, UIPortBounds)
{
    // Both ends of the valid range are here, 1 and 65534. The check stops one short of the highest
    // TCP port, so 65535 is among the refused values below.
    for (const int port : {1, 1024, 65534})
        EXPECT_TRUE(Settings::IsValidUIPort(port)) << port;
    for (const int port : {0, -1, 65535, 70000})
        EXPECT_FALSE(Settings::IsValidUIPort(port)) << port;
}

} // namespace
