// The settings cache over a real "sys.sqlite" and a stub desktop proxy
// script that counts its runs.
#include "ui-client/ui-client2/model/system-settings.h"

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "lib/system-db/system-db.h"
#include "tests/support/log-capture.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

// SystemSettings, SystemDB and the install root are process-wide, so the tests share them and rely
// on SetUp() and TearDown() to begin and end in a known state. Desktop() and Runs() stand for the
// desktop's side, Stored() for the database's.
class SystemSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdir() makes one level at a time, so the outer folder has to come first.
        ASSERT_EQ(::mkdir((root / "Driftvale.app").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((root / "Driftvale.app/bin").c_str(), 0700), 0);
        SetInstallRoot(root.path());
        ASSERT_EQ(SystemDB::initialize(root / "sys.sqlite"), 0);
        Desktop("no_proxy");
    }
    void TearDown() override
    {
        // The cache is process-wide: the next test starts from no proxy.
        SystemSettings::setProxySetting(ProxyInfo());
        // Comes after the reset above, which also writes to the database and needs it open.
        SystemDB::destroy();
        SetInstallRoot("");
    }

    // What the desktop reports from now on.
    void Desktop(const std::string& answer) const
    {
        const std::string path = root / "Driftvale.app/bin/get_system_proxy.sh";
        // Each run appends a line to "runs" before it answers, which is what Runs() counts. The
        // answer stands in single quotes and so must not contain one.
        dvtest::WriteFile(path, "#!/bin/sh\necho run >> '" + (root / "runs") + "'\necho '" + answer + "'\n");
        ::chmod(path.c_str(), 0700);
    }
    int Runs() const
    {
        // The file does not exist until the script has run; tests that expect 0 rely on that
        // reading as empty.
        const std::string runs = dvtest::ReadFile(root / "runs");
        int n = 0;
        for (size_t at = runs.find("run"); at != std::string::npos; at = runs.find("run", at + 1))
            ++n;
        return n;
    }
    // Reads the row past the cache, so a test can tell what was saved from what is merely cached.
    static ProxyInfo Stored()
    {
        ProxyInfo proxy;
        EXPECT_EQ(SystemDB::getUserProxyInfo(proxy), 0);
        return proxy;
    }
    static ProxyInfo Proxy(bool use_proxy, bool use_sys_proxy)
    {
        ProxyInfo proxy;
        proxy.use_proxy = use_proxy;
        proxy.use_sys_proxy = use_sys_proxy;
        // The typed address is filled in for auto-detect as well, so that a test can see the
        // detected one, or the empty one, replace it.
        proxy.proxy_ip = "typed.example";
        proxy.proxy_port = 8080;
        proxy.user_name = "bob";
        proxy.password = "proxy-secret";
        return proxy;
    }

    dvtest::TempDir root;
};

TEST_F(SystemSettingsTest, AutoDetectWithNoDesktopProxyIsStoredAsFound)
{
    const dvtest::LogCapture log("ui_mgr_debug=7\n");
    // Written straight to the database, as if by an earlier run, so that initialize() has to load
    // it.
    ASSERT_EQ(SystemDB::setUserProxyInfo(Proxy(true, true)), 0);
    SystemSettings::initialize();
    const ProxyInfo got = SystemSettings::getProxySetting();
    EXPECT_TRUE(got.use_proxy);
    EXPECT_TRUE(got.use_sys_proxy);
    // Finding no proxy empties the address and sets port 80, while the mode and the user name
    // stay; the row below must agree with the cache.
    EXPECT_EQ(got.proxy_ip, "");
    EXPECT_EQ(got.proxy_port, 80);
    EXPECT_EQ(got.user_name, "bob");
    EXPECT_TRUE(log.Has("[ERROR]")) << log.Text();
    EXPECT_TRUE(log.Has("No proxy setting found")) << log.Text();
    const ProxyInfo stored = Stored();
    EXPECT_TRUE(stored.use_proxy && stored.use_sys_proxy);
    EXPECT_EQ(stored.proxy_ip, "");
    EXPECT_EQ(stored.proxy_port, 80);
    // The read made this run: initialize() takes the row as it is and does not ask the desktop.
    EXPECT_EQ(Runs(), 1);
}

TEST_F(SystemSettingsTest, AutoDetectFollowsEveryChangeOfTheDesktop)
{
    // The desktop still answers "no_proxy" here, and this set already asks it once; the two reads
    // bring the count to 3.
    SystemSettings::setProxySetting(Proxy(true, true));
    Desktop("proxy.one:3128");
    EXPECT_EQ(SystemSettings::getProxySetting().proxy_ip, "proxy.one");
    Desktop("proxy.two:8000");
    const ProxyInfo got = SystemSettings::getProxySetting();
    EXPECT_EQ(got.proxy_ip, "proxy.two");
    EXPECT_EQ(got.proxy_port, 8000);
    EXPECT_EQ(Stored().proxy_ip, "proxy.two");
    EXPECT_EQ(Stored().proxy_port, 8000);
    EXPECT_EQ(Runs(), 3) << "the set and each read";
}

TEST_F(SystemSettingsTest, ManualOrNoProxyNeitherAsksNorWrites)
{
    for (const bool use_proxy : {true, false}) {
        SystemSettings::setProxySetting(Proxy(use_proxy, false));
        EXPECT_EQ(Stored().proxy_ip, "typed.example") << "stored in every mode";
        EXPECT_EQ(Stored().use_proxy, use_proxy);
        // A change behind the cache's back shows whether a read writes.
        ProxyInfo elsewhere = Proxy(use_proxy, false);
        // Cache and row now differ. If the read below wrote back, the row would hold
        // "typed.example" again.
        elsewhere.proxy_ip = "elsewhere.example";
        ASSERT_EQ(SystemDB::setUserProxyInfo(elsewhere), 0);
        const ProxyInfo got = SystemSettings::getProxySetting();
        EXPECT_EQ(got.proxy_ip, "typed.example");
        EXPECT_EQ(got.proxy_port, 8080);
        EXPECT_EQ(Stored().proxy_ip, "elsewhere.example");
    }
    EXPECT_EQ(Runs(), 0);
}

TEST_F(SystemSettingsTest, TheWizardKeepsTheOptionsAndEmptiesTheProxy)
{
    GeneralOptions options;
    options.enable_startup = false;
    options.use_bw_icon = true;
    options.sync_mode = 1;
    options.open_folder = "/home/u/Drive";
    ASSERT_EQ(SystemDB::setGeneralOptions(options), 0);
    ASSERT_EQ(SystemDB::setUserProxyInfo(Proxy(true, false)), 0);
    SystemSettings::initialize();
    // Makes sure the cache holds a proxy first, so that its absence after the wizard's call means
    // something.
    EXPECT_EQ(SystemSettings::getProxySetting().proxy_ip, "typed.example");

    SystemSettings::initializeWizardMode();
    const GeneralOptions got = SystemSettings::getGeneralOption();
    EXPECT_FALSE(got.enable_startup);
    EXPECT_TRUE(got.use_bw_icon);
    EXPECT_EQ(got.sync_mode, 1);
    EXPECT_EQ(got.open_folder, "/home/u/Drive");
    // Not set by this test, so it shows the default of an option beside the four stored ones.
    EXPECT_TRUE(got.enable_iconoverlay);
    const ProxyInfo cached = SystemSettings::getProxySetting();
    EXPECT_FALSE(cached.use_proxy);
    EXPECT_EQ(cached.proxy_ip, "");
    EXPECT_EQ(cached.password, "");
    const ProxyInfo stored = Stored();
    EXPECT_FALSE(stored.use_proxy);
    EXPECT_EQ(stored.proxy_ip, "");
    // The proxy is emptied, not detected, so the port is 0 here and not the 80 of a desktop
    // without a proxy.
    EXPECT_EQ(stored.proxy_port, 0);
    EXPECT_EQ(stored.user_name, "");
    EXPECT_EQ(Runs(), 0);
}

TEST_F(SystemSettingsTest, ThePasswordNeverReachesTheLog)
{
    const dvtest::LogCapture log("ui_mgr_debug=7\nsystem_db_debug=7\nproto_ui_debug=7\n");
    Desktop("proxy.one:3128");
    SystemSettings::setProxySetting(Proxy(true, true));
    SystemSettings::getProxySetting();
    SystemSettings::initialize();
    SystemSettings::initializeWizardMode();
    // Proves that debug lines were captured at all; with an empty log the next check would pass
    // without saying anything.
    EXPECT_NE(log.Text().find("[DEBUG]"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("proxy-secret"), std::string::npos) << log.Text();
}

TEST_F(SystemSettingsTest, AnAnswerTheClientCannotUseIsNoProxy)
{
    // An answer counts if it is a host and a usable port on one line. No output, a bracketed
    // address, a missing port, a control character, port 0 and ten million bytes without a line
    // end all fall back to an empty address and port 80.
    const struct {
        const char* script; // what the desktop's script runs
        const char* ip;
        uint16_t port;
    } cases[] = {
        {"echo 10.1.2.3:3128", "10.1.2.3", 3128},
        {"echo '[::1]:8080'", "", 80},
        {"true", "", 80},
        {"echo 'garbage without a port'", "", 80},
        {"printf 'bad\\001host:3128\\n'", "", 80},
        {"echo proxy.local:0", "", 80},
        {"head -c 10000000 /dev/zero | tr '\\0' x", "", 80},
    };
    for (const auto& c : cases) {
        const std::string path = root / "Driftvale.app/bin/get_system_proxy.sh";
        dvtest::WriteFile(path, std::string("#!/bin/sh\n") + c.script + "\n");
        ::chmod(path.c_str(), 0700);
        // Puts the typed address in again each round, so a result left from the case before cannot
        // pass for this one's.
        SystemSettings::setProxySetting(Proxy(true, true));
        const ProxyInfo got = SystemSettings::getProxySetting();
        EXPECT_EQ(got.proxy_ip, c.ip) << c.script;
        EXPECT_EQ(got.proxy_port, c.port) << c.script;
        EXPECT_TRUE(got.use_proxy && got.use_sys_proxy) << "the mode stays";
        EXPECT_EQ(Stored().proxy_ip, c.ip) << c.script;
        EXPECT_EQ(Stored().proxy_port, c.port) << c.script;
    }
}

// The desktop's script waits until the test lets it answer, as one that
// sleeps a minute would: meanwhile every other call of the cache returns,
// and a choice made meanwhile is not overwritten by the late answer.
TEST_F(SystemSettingsTest, ASlowDesktopHoldsNoOtherCaller)
{
    // Opening a FIFO for reading blocks until someone opens it for writing, so the script stops at
    // its read until the test writes to the gate.
    const std::string gate = root / "gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const std::string path = root / "Driftvale.app/bin/get_system_proxy.sh";
    dvtest::WriteFile(path, "#!/bin/sh\necho asked > '" + (root / "asked") + "'\nread line < '" + gate +
                                "'\necho 10.1.2.3:3128\n");
    ::chmod(path.c_str(), 0700);
    // Auto-detect as stored by an earlier run.
    ASSERT_EQ(SystemDB::setUserProxyInfo(Proxy(true, true)), 0);
    SystemSettings::initialize();
    // launch::async forces a thread of its own; a deferred call would not begin until get() and
    // nothing would overlap.
    auto reader = std::async(std::launch::async, [] { return SystemSettings::getProxySetting(); });
    // The script writes "asked" before it blocks. Without this wait the choice made below could
    // come before the question, and no late answer would be tested.
    ASSERT_TRUE(dvtest::WaitFor([&] { return dvtest::ReadFile(root / "asked") == "asked\n"; }));

    GeneralOptions options;
    options.use_bw_icon = true;
    EXPECT_EQ(SystemSettings::setGeneralOption(options), 0);
    EXPECT_TRUE(SystemSettings::getGeneralOption().use_bw_icon);
    // getStoredProxySetting() returns the setting without asking the desktop; getProxySetting()
    // would run the script again in auto-detect mode and hang at the gate.
    EXPECT_TRUE(SystemSettings::getStoredProxySetting().use_sys_proxy);
    SystemSettings::setProxySetting(Proxy(true, false));
    // A wait of zero seconds just looks: timeout means that the reader has not returned, so the
    // manual choice above was made during its question.
    EXPECT_EQ(reader.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "still asking";

    std::ofstream(gate) << "go\n";
    const ProxyInfo late = reader.get();
    EXPECT_FALSE(late.use_sys_proxy) << "the newer choice";
    EXPECT_EQ(SystemSettings::getStoredProxySetting().proxy_ip, "typed.example");
    EXPECT_EQ(Stored().proxy_ip, "typed.example");
    EXPECT_FALSE(Stored().use_sys_proxy);
}

TEST_F(SystemSettingsTest, AFailedStoreOfTheOptionsKeepsThemCached)
{
    // Closing the database makes the store fail, which gives -1, while the cache still takes the
    // new options.
    SystemDB::destroy();
    GeneralOptions options;
    options.show_tutorial = false;
    EXPECT_EQ(SystemSettings::setGeneralOption(options), -1);
    EXPECT_FALSE(SystemSettings::getGeneralOption().show_tutorial);
    // Opened again for the line below, which puts the default options back into the process-wide
    // cache, and for TearDown(), which resets just the proxy.
    ASSERT_EQ(SystemDB::initialize(root / "sys.sqlite"), 0);
    EXPECT_EQ(SystemSettings::setGeneralOption(GeneralOptions()), 0);
}

} // namespace
