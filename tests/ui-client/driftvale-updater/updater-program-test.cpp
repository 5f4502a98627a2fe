// driftvale-updater itself, started from an install root of its own as the
// desktop client starts it, its exit code read as the update checker does,
// with a system tray on a display of the test's own.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "include/proxy-tunnel-info.h"
#include "lib/system-db/system-db.h"
#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/quilproxy/lib/tinyproxy-runner.h"
#include "tests/support/private-tray.h"
#include "tests/support/recording-tray.h"
#include "tests/support/sanitized-build.h"
#include "tests/support/temp-dir.h"
#include "tests/support/update-service.h"

namespace {

// Gives an empty string when the file can't be opened, so the polling loops below can call it
// before the file exists.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Lower-case hex, used as the checksum in the replies the service sends.
std::string Md5(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

// Builds a small install root in a temporary folder, with the real program, its configuration and
// its database folder, and a service to ask. The updater that the service hands out is a shell
// script that writes down how it was started, which is how the tests see that it ran.
class UpdaterProgramTest : public ::testing::Test {
protected:
    UpdaterProgramTest()
        : service(dvtest::TestCertificates::Get().serverCert(), dvtest::TestCertificates::Get().serverKey()),
          program(root.path() + "/Driftvale.app/bin/driftvale-updater"), record(root.path() + "/started")
    {
        // Parents stand before their children, because mkdir makes one level at a time. Mode 0700
        // keeps the folders to the user running the test.
        for (const char* folder : {"/Driftvale.app", "/Driftvale.app/bin", "/Driftvale.app/conf", "/home",
                                   "/log", "/data", "/data/db", "/tmp"}) {
            const std::string path = root.path() + folder;
            EXPECT_EQ(0, mkdir(path.c_str(), 0700)) << path;
        }
        EXPECT_TRUE(QFile::copy(DV_UPDATER_PATH, QString::fromStdString(program)));
        // The unnamed stream is closed at the end of the statement, so the configuration is
        // complete before a program starts.
        std::ofstream(root.path() + "/Driftvale.app/conf/update.conf")
            << "[server]\nhost=" << service.base()
            << "\npath=/u\nca_file=" << dvtest::TestCertificates::Get().ca() << "\n";
        // It records its working folder and arguments, and in record.env
        // what it was told of the GL integration.
        script = "#!/bin/sh\necho \"${QT_XCB_GL_INTEGRATION-unset}\" > '" + record +
                 ".env'\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" + record + "'\n";
        service.Script("/updater.sh", {{200, script, true}});
    }

    // Starts the program with the fixed path arguments followed by those of the test, and returns
    // once it runs. The caller owns the process and has to wait for it. The environment is the
    // test's own with the changes made here, so variables set with setenv reach the program too.
    std::unique_ptr<QProcess> Start(const QStringList& args, const char* platform = "xcb",
                                    const QString& proxy_password = QString(), const std::string& bus = "")
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString(root.path() + "/home"));
        env.insert("QT_QPA_PLATFORM", platform);
        // Without this the program could find the session bus, and with it the tray, of the
        // desktop the tests run on. Only a test that passes a bus gets one.
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        if (!bus.empty())
            env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus));
        // Removes a value inherited from the outside first. A null password leaves the variable
        // unset, while an empty but non-null one would be passed on as empty.
        env.remove("UPDATER_PROXY_PASSWORD");
        if (!proxy_password.isNull())
            env.insert("UPDATER_PROXY_PASSWORD", proxy_password);
        process->setProcessEnvironment(env);
        process->start(QString::fromStdString(program),
                       QStringList{"--root-path", "/opt/R", "--portable-path",
                                   QString::fromStdString(root.path()), "--temp-path",
                                   QString::fromStdString(root.path() + "/tmp")} +
                           args);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    // Allows 30 s, then keeps the program's standard error in output, for checks and failure
    // messages, and returns the exit code. Each call replaces the output of the one before.
    int Wait(QProcess& process)
    {
        EXPECT_TRUE(process.waitForFinished(30000));
        output = process.readAllStandardError().toStdString();
        return process.exitCode();
    }

    // The temporary that owns the process lives until the whole expression ends, so the process
    // object is still there while Wait() reads from it.
    int Run(const QStringList& args, const char* platform = "xcb", const QString& proxy_password = QString())
    {
        return Wait(*Start(args, platform, proxy_password));
    }

    // The log is read anew on each call, so a check sees what has been written up to that moment.
    std::string Log() const { return ReadAll(root.path() + "/log/driftvale_updater.log"); }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }

    // The peak resident set of a running process, in KiB ("VmHWM:").
    static long PeakKib(qint64 pid)
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            // The number starts after the six characters of the label, and atol skips the blanks
            // before it and stops at the unit: "VmHWM:   51200 kB" gives 51200.
            if (line.compare(0, 6, "VmHWM:") == 0)
                return std::atol(line.c_str() + 6);
        }
        return -1;
    }

    // Counts the recorded lines that start with "balloon" and a tab. The recording keeps the lines
    // of earlier runs, so a test compares the count with the one it took before.
    static size_t Balloons(const dvtest::RecordingTray& bus_tray)
    {
        size_t count = 0;
        for (const std::string& line : bus_tray.Lines())
            count += line.compare(0, 8, "balloon\t") == 0 ? 1 : 0;
        return count;
    }

    // The extra text goes inside the updater object, right behind the checksum, so it has to begin
    // with a comma: `, "need_user_permit": true` becomes its fourth member. The checksum is that
    // of script, which the constructor must have set.
    std::string Reply(const std::string& extra = "") const
    {
        return R"({"updater": {"name": "updater.sh", "url": ")" + service.base() +
               R"(/updater.sh", "checksum": ")" + Md5(script) + "\"" + extra + "}}";
    }

    // Writes the user proxy record without a port; the test that needs one passes it on the
    // command line. The database is given up again before the program is started, so the two don't
    // use it at once.
    void WriteSystemDb(const std::string& proxy_password)
    {
        ASSERT_EQ(0, SystemDB::initialize((root.path() + "/data/db/sys.sqlite").c_str()));
        ProxyInfo proxy;
        proxy.use_proxy = true;
        proxy.proxy_ip = "127.0.0.1";
        proxy.user_name = "dv";
        proxy.password = proxy_password;
        EXPECT_EQ(0, SystemDB::setUserProxyInfo(proxy));
        SystemDB::destroy();
    }

    // Declared first and so destroyed last, which keeps the display there while the other members
    // go.
    dvtest::PrivateTray tray;
    // Has to stand before program and record, whose paths are built from it.
    dvtest::TempDir root;
    dvtest::UpdateService service;
    const std::string program;
    const std::string record;
    // Sends its own environment finding to the .env file first and writes the record second, so
    // once the record has content the .env file is complete. In the shell, ${NAME-unset} gives
    // "unset" only when the variable is missing, not when it is empty.
    std::string script;
    std::string output;
};

TEST_F(UpdaterProgramTest, BadCommandLinesAndNoTrayEndWithOne)
{
    EXPECT_EQ(1, Run({"--no-such-option", "x"}));
    EXPECT_NE(std::string::npos, output.find("no-such-option")) << output;

    EXPECT_EQ(1, Run({}, "offscreen"));
    EXPECT_TRUE(Logged("Does not detect any system tray on this system.")) << Log();
    // The tray is looked for before the query, so without one the service is never asked.
    EXPECT_TRUE(service.requests().empty());
    // The system database is only read: a missing one stays missing.
    EXPECT_NE(0, access((root.path() + "/data/db/sys.sqlite").c_str(), F_OK));
}

TEST_F(UpdaterProgramTest, AnEmptyReplyEndsTheRunWithZero)
{
    ASSERT_TRUE(tray.ok()) << "no Xvfb or trayer";
    service.Script("/u", {{200, "{}"}});
    // The server version is given twice, and both values end up in one item, joined by a comma in
    // the order given.
    EXPECT_EQ(0,
              Run({"--client-version", "3501", "--server-version", "3100", "--server-version", "3000", "--os",
                   "linux", "--arch", "i686", "--osversion", "unknown", "--installer", "portable"}))
        << output;
    ASSERT_EQ(1u, service.requests().size());
    EXPECT_EQ("/u?c=updates&m=updater&client=3501&server=3100,3000&os=linux&arch=i686&osversion=unknown&"
              "installer=portable",
              service.requests()[0].path);
    EXPECT_TRUE(service.requestsFor("/updater.sh").empty());

    // Odd numbers are read as 0, and the run goes on.
    EXPECT_EQ(0, Run({"--client-version", "text", "--proxy-port", "70000"}));
    EXPECT_EQ("/u?c=updates&m=updater&client=0&server=&os=&arch=&osversion=&installer=",
              service.requests()[1].path);
}

TEST_F(UpdaterProgramTest, LibcurlIsSetUpOnceBeforeAnyThread)
{
    ASSERT_TRUE(tray.ok()) << "no Xvfb or trayer";
    service.Script("/u", {{200, "{}"}});
    // Hides the fixture's member of the same name; this one is the file the preloaded recorder
    // writes.
    const std::string record = root.path() + "/curl-init";
    // Set in the test's own process because Start() copies its environment. The loader reads the
    // variable when a program starts, so the test itself is not affected. Both are unset before
    // the checks, so that later programs start without them.
    setenv("LD_PRELOAD", DV_CURL_INIT_RECORDER_PATH, 1);
    setenv("DV_CURL_INIT_RECORD", record.c_str(), 1);
    const int status = Run({});
    unsetenv("LD_PRELOAD");
    unsetenv("DV_CURL_INIT_RECORD");
    EXPECT_EQ(0, status) << output;
    EXPECT_EQ(1u, service.requests().size());
    // The whole file is compared, so a second line would fail the test as much as another thread
    // count.
    EXPECT_EQ("threads=1\n", ReadAll(record));
}

TEST_F(UpdaterProgramTest, TheDownloadedUpdaterIsStartedAndSysSqliteIsOnlyRead)
{
    ASSERT_TRUE(tray.ok()) << "no Xvfb or trayer";
    WriteSystemDb("stored");
    // The bytes are taken after the record is written and compared after the run, so any write by
    // the program would show.
    const std::string before = ReadAll(root.path() + "/data/db/sys.sqlite");
    service.Script("/u", {{200, Reply()}});
    EXPECT_EQ(0, Run({})) << output;
    // The program may end before the script it started has written its record, so the test looks
    // every 20 ms for up to 5 s.
    for (int waited = 0; waited < 5000 && ReadAll(record).empty(); waited += 20)
        usleep(20 * 1000);
    // The first line is the working folder, the rest the arguments. Root and portable path are
    // handed on, while the temporary path the program was given is not.
    EXPECT_EQ("/\n--root-path\n/opt/R\n--portable-path\n" + root.path() + "\n", ReadAll(record));
    EXPECT_EQ(before, ReadAll(root.path() + "/data/db/sys.sqlite"));
    // The updater turned Qt's GL off for itself only.
    EXPECT_EQ("unset\n", ReadAll(record + ".env"));

    // A reply that is not empty but names no updater is an error, unlike the empty one, which ends
    // with zero.
    service.Script("/u", {{200, R"({"update_pack": {"name": "p"}})"}});
    EXPECT_EQ(1, Run({}));
    EXPECT_TRUE(Logged("No updater information in response."));
}

TEST_F(UpdaterProgramTest, ASecondInstanceStopsTheFirstAndEndsWith32)
{
    ASSERT_TRUE(tray.ok()) << "no Xvfb or trayer";
    // Asking for permission keeps the first program running with its file downloaded, so the
    // second finds it alive.
    service.Script("/u", {{200, Reply(R"(, "need_user_permit": true)")}});
    const auto first = Start({});
    // The request for the file shows that the first program is past its start and its query. The
    // pause after it leaves time to finish the download and show the balloon.
    for (int waited = 0; waited < 10000 && service.requestsFor("/updater.sh").empty(); waited += 20)
        usleep(20 * 1000);
    usleep(300 * 1000);
#ifndef DV_SANITIZED
    // Its icon window and balloon on the X tray load no GL driver (which
    // doubled the peak).
    EXPECT_GT(64L << 10, PeakKib(first->processId()));
#endif
    // The second run gives its own exit code for having met another instance, and the first ends
    // normally, without starting the script it had fetched.
    EXPECT_EQ(32, Run({}));
    EXPECT_EQ(0, Wait(*first));
    EXPECT_TRUE(ReadAll(record).empty());
}

TEST_F(UpdaterProgramTest, TheProxyPasswordReachesTheProxyAndNoLog)
{
    ASSERT_TRUE(tray.ok()) << "no Xvfb or trayer";
    if (!dvtest::TinyproxyInstalled())
        GTEST_SKIP() << "tinyproxy is not installed";
    dvtest::Tinyproxy proxy("dv", "pr0xy-s3cret");
    ASSERT_TRUE(proxy.Ready());
    service.Script("/u", {{200, "{}"}});
    const QStringList args{"--proxy-server",   "127.0.0.1", "--proxy-port", QString::number(proxy.port()),
                           "--proxy-username", "dv"};
    // From the desktop client's environment, else from the user proxy record.
    EXPECT_EQ(0, Run(args, "xcb", "pr0xy-s3cret"));
    WriteSystemDb("pr0xy-s3cret");
    EXPECT_EQ(0, Run(args));
    // Two requests alone would not prove that the proxy was used, since the program can also go
    // direct; the missing log line does.
    EXPECT_FALSE(Logged("fallback to no proxy")) << Log();
    EXPECT_EQ(2u, service.requests().size());
    EXPECT_FALSE(Logged("pr0xy-s3cret"));

    // A wrong one is refused by the proxy 11 times, then the query goes direct.
    EXPECT_EQ(0, Run(args, "xcb", "wrong"));
    EXPECT_TRUE(Logged("Querier connect proxy failed, fallback to no proxy.")) << Log();
}

// The tray of a desktop that shows icons and balloons over the session bus:
// the program runs without a display.
TEST_F(UpdaterProgramTest, OnTheBusTrayAnUpdateIsAnnouncedAndStarted)
{
    dvtest::RecordingTray bus_tray;
    ASSERT_TRUE(bus_tray.ok()) << "the private bus did not come up";
    service.Script("/u", {{200, Reply()}});
    // The bus address is what makes this tray visible to the program; Start() removes the variable
    // otherwise.
    EXPECT_EQ(0, Wait(*Start({}, "xcb", QString(), bus_tray.address()))) << output << Log();
    EXPECT_NE("", bus_tray.WaitFor("item\t"));
    EXPECT_EQ("balloon\tDriftvale Backup\tUpdating...\t5000", bus_tray.WaitFor("balloon\t"));
    for (int waited = 0; waited < 5000 && ReadAll(record).empty(); waited += 20)
        usleep(20 * 1000);
    // The start over the bus has to look the same to the script as the one from the X tray: same
    // folder, same arguments.
    EXPECT_EQ("/\n--root-path\n/opt/R\n--portable-path\n" + root.path() + "\n", ReadAll(record));
}

TEST_F(UpdaterProgramTest, WithPermissionAskedNothingStartsBeforeThePersonChooses)
{
    dvtest::RecordingTray bus_tray;
    ASSERT_TRUE(bus_tray.ok()) << "the private bus did not come up";
    service.Script("/u", {{200, Reply(R"(, "need_user_permit": true)")}});
    // Three ways to say yes and one to say no. Each act returns whether the tray could carry it
    // out, so a missing menu entry fails the round by itself.
    struct Case {
        const char* what;
        std::function<bool()> act;
        bool starts;
    } cases[] = {
        {"the icon", [&] { return bus_tray.Activate(); }, true},
        {"the balloon", [&] { return bus_tray.ClickBalloon(); }, true},
        {"Upgrade", [&] { return bus_tray.Pick("Upgrade"); }, true},
        {"Exit", [&] { return bus_tray.Pick("Exit"); }, false},
    };
    for (const Case& c : cases) {
        // The record of the round before would otherwise look like a start in this one.
        unlink(record.c_str());
        // The one bus tray serves all four rounds and keeps their lines, so a new balloon shows
        // only as a higher count.
        const size_t balloons_before = Balloons(bus_tray);
        const auto process = Start({}, "xcb", QString(), bus_tray.address());
        for (int waited = 0; waited < 10000 && Balloons(bus_tray) == balloons_before; waited += 20)
            usleep(20 * 1000);
        ASSERT_EQ(balloons_before + 1, Balloons(bus_tray)) << c.what << Log();
        EXPECT_NE("", bus_tray.WaitFor("item\t"));
        EXPECT_EQ("balloon\tDriftvale Backup\tA new version of Driftvale is available. Click here to "
                  "update.\t60000",
                  bus_tray.Lines().back());
        // The balloon is up and the file is there: still nothing runs.
        usleep(300 * 1000);
        EXPECT_TRUE(bus_tray.RecordToolTip());
        EXPECT_EQ("tooltip\tDriftvale Backup\tA new version of Driftvale is available. Click here to update.",
                  bus_tray.Lines().back())
            << c.what;
        // The person sees an image to click.
        EXPECT_TRUE(bus_tray.RecordIcon());
        EXPECT_EQ("icon\t64x64", bus_tray.Lines().back()) << c.what;

        // Checked right before the act: the program is alive and the script has left no record, so
        // what follows is the result of the choice.
        EXPECT_EQ(QProcess::Running, process->state()) << c.what;
        EXPECT_NE(0, access(record.c_str(), F_OK)) << c.what;
        EXPECT_TRUE(c.act()) << c.what;
        EXPECT_EQ(0, Wait(*process)) << c.what << output;
        // Waits only where a start is expected. After Exit the loop is skipped and the missing
        // record is checked as soon as the program has ended.
        for (int waited = 0; c.starts && waited < 5000 && ReadAll(record).empty(); waited += 20)
            usleep(20 * 1000);
        EXPECT_EQ(c.starts, access(record.c_str(), F_OK) == 0) << c.what;
    }
}

TEST_F(UpdaterProgramTest, NoTrayOnTheBusEndsWithOne)
{
    // The bus is there but no tray host is on it, so a reachable session bus alone must not pass
    // for a tray.
    dvtest::RecordingTray no_host(false);
    ASSERT_TRUE(no_host.ok()) << "the private bus did not come up";
    service.Script("/u", {{200, Reply()}});
    EXPECT_EQ(1, Wait(*Start({}, "offscreen", QString(), no_host.address())));
    EXPECT_TRUE(Logged("Does not detect any system tray on this system.")) << Log();
    EXPECT_TRUE(service.requests().empty());
    // Nothing was recorded, so the program did not try to place an icon or a balloon before it
    // gave up.
    EXPECT_TRUE(no_host.Lines().empty());
}

} // namespace
