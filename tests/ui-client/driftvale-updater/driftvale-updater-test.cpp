/*
 * Runs the updater against a local service whose answers are scripted by path, and judges it by
 * its exit code, the requests the service saw and the files in a temporary folder. A run asks /u
 * for a JSON reply, downloads what the reply names, checks it and starts the downloaded script,
 * which leaves a record of how it was called. Answers must be scripted before update(), and the
 * event loop has to turn for a run to get on, which RunUntil does. An exit code of -1 means that
 * the run has not ended.
 */
#include "ui-client/driftvale-updater/driftvale-updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/log-capture.h"
#include "tests/support/temp-dir.h"
#include "tests/ui-client/driftvale-updater/updater-fixture.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

using dvtest::RunUntil;
using dvtest::UpdateAnswer;

// The downloaded updater: writes its working folder and each argument,
// one a line, to the file it was told at build time.
std::string UpdaterScript(const std::string& record)
{
    // The record is written under another name and then renamed, so it appears complete. Started()
    // waits just for the file to exist and could otherwise read half of it.
    return "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" + record +
           ".part'\nmv '" + record + ".part' '" + record + "'\n";
}

class DriftvaleUpdaterTest : public ::testing::Test {
protected:
    DriftvaleUpdaterTest()
        : record(dir.path() + "/started"), script(UpdaterScript(record)),
          updater_path(dir.path() + "/dfvl_" + std::to_string(getuid()) + "_updater.sh")
    {
        updater.setCaFile(dvtest::TestCaFile());
        updater.setUpdateServerHost(QString::fromStdString(service.base() + "/u"));
        updater.setCurrentClientVersion(3501);
        updater.setConnectedServerVersions({3100, 3000});
        updater.setOSType("linux");
        updater.setArch("i686");
        updater.setOSVersion("unknown");
        updater.setInstallerType("portable");
        updater.setTempPath(QString::fromStdString(dir.path()));
        updater.setRootPath("/opt/R");
        updater.setPortablePath("/home/u/P");
        updater.setTimeouts(2000, 2000);
        QObject::connect(&updater, &DriftvaleUpdater::ended, [this](int code) { exit_code = code; });
        service.Script("/updater.sh", {{200, script, true}});
    }

    // Returns the code given by ended, or -1 if the time runs out. exit_code is not set back, so a
    // second call in the same test would see the first run's code; further runs use their own
    // updater with Prepare().
    int Run()
    {
        updater.update();
        // A run of eleven tries takes seconds on a loaded machine.
        EXPECT_TRUE(RunUntil([this] { return exit_code >= 0; }, 30000));
        return exit_code;
    }

    // The started updater's record: its working folder, then its arguments.
    std::vector<std::string> Started()
    {
        // The updater is started detached, so the run can end before the record is there. An empty
        // argument is an empty line in the record and stays in the list as an empty string.
        RunUntil([this] { return access(record.c_str(), F_OK) == 0; });
        std::vector<std::string> lines;
        std::istringstream in(dvtest::ReadFile(record));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Another run against the service, into dir; its exit code to code.
    void Prepare(DriftvaleUpdater& run, int& code)
    {
        // Versions, system and install paths are left unset. The updater still gets both path
        // options, which is why tests that use such a run also expect five lines from Started().
        // The code is written through the reference, so it has to be in scope while the run can
        // end.
        run.setCaFile(dvtest::TestCaFile());
        run.setUpdateServerHost(QString::fromStdString(service.base() + "/u"));
        run.setTempPath(QString::fromStdString(dir.path()));
        QObject::connect(&run, &DriftvaleUpdater::ended, [&code](int ended) { code = ended; });
    }

    // updater_extra goes inside the "updater" object and rest after it at the top level, so each
    // must begin with a comma. For example, Reply(R"(, "need_user_permit": true)") sets the flag
    // on the updater itself.
    std::string Reply(const std::string& updater_extra = "", const std::string& rest = "") const
    {
        return R"({"updater": {"name": "updater.sh", "url": ")" + service.base() +
               R"(/updater.sh", "checksum": ")" + dvtest::Md5(script) + "\"" + updater_extra + "}" + rest +
               "}";
    }

    // The order matters: members are built as declared, so dir must come before the paths made
    // from it, and record before the script that has it written in.
    dvtest::TempDir dir;
    const std::string record;
    const std::string script;
    const std::string updater_path;
    dvtest::TrustedService service;
    DriftvaleUpdater updater;
    int exit_code = -1;
};

TEST_F(DriftvaleUpdaterTest, AnEmptyReplyEndsTheRunAtOnce)
{
    service.Script("/u", {{200, "{}"}});
    EXPECT_EQ(0, Run());
    ASSERT_EQ(1u, service.requests().size());
    EXPECT_EQ("/u?c=updates&m=updater&client=3501&server=3100,3000&os=linux&arch=i686&osversion=unknown&"
              "installer=portable",
              service.requests()[0].path);
}

TEST_F(DriftvaleUpdaterTest, TheCheckedUpdaterIsStartedDetachedWithTheInstallPaths)
{
    // The number and the object are not strings. Each is expected to become an empty argument, not
    // to be dropped, so that the later ones keep their places; "y z" stays one argument.
    service.Script("/u", {{200, Reply("", R"(, "updater_args": ["--x", 5, {"o": 1}, "y z"])")}});
    EXPECT_EQ(0, Run());
    EXPECT_EQ((std::vector<std::string>{"/", "--root-path", "/opt/R", "--portable-path", "/home/u/P", "--x",
                                        "", "", "y z"}),
              Started());
    struct stat st {};
    ASSERT_EQ(0, stat(updater_path.c_str(), &st));
    EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST_F(DriftvaleUpdaterTest, AnUpdatePackIsFetchedToo)
{
    const std::string pack = "pack bytes";
    service.Script("/pack", {{200, pack, true}});
    service.Script("/u",
                   {{200, Reply("", R"(, "update_pack": {"name": "pack.bin", "url": ")" + service.base() +
                                        R"(/pack", "checksum": ")" + dvtest::Md5(pack) + "\"}")}});
    EXPECT_EQ(0, Run());
    const std::string pack_path = dir.path() + "/dfvl_" + std::to_string(getuid()) + "_pack.bin";
    EXPECT_EQ((std::vector<std::string>{"/", "--root-path", "/opt/R", "--portable-path", "/home/u/P",
                                        "--update-pack-path", pack_path}),
              Started());
    EXPECT_EQ(pack, dvtest::ReadFile(pack_path));
}

TEST_F(DriftvaleUpdaterTest, AMatchingFileAlreadyThereIsNotFetchedAgain)
{
    {
        // The inner block closes the stream, so the script is on disk before the run looks for it.
        // A file made this way has no execute permission, yet it must still be started.
        std::ofstream(updater_path, std::ios::binary) << script;
    }
    service.Script("/u", {{200, Reply()}});
    EXPECT_EQ(0, Run());
    EXPECT_EQ(5u, Started().size()); // "/" and the four path arguments
    EXPECT_TRUE(service.requestsFor("/updater.sh").empty());
}

TEST_F(DriftvaleUpdaterTest, FailedUpdatesStartNothing)
{
    const std::string base = service.base();
    // The last four replies carry the right MD5, so it is the URL, the name or the missing file
    // that makes them fail, not the checksum.
    struct Case {
        const char* what;
        std::string reply;
    } cases[] = {
        {"no updater", R"({"update_pack": {"name": "p", "url": "https://localhost/p", "checksum": "x"}})"},
        {"wrong checksum", R"({"updater": {"name": "updater.sh", "url": ")" + base +
                               R"(/updater.sh", "checksum": "0123456789abcdef0123456789abcdef"}})"},
        {"no checksum", R"({"updater": {"name": "updater.sh", "url": ")" + base + R"(/updater.sh"}})"},
        {"http url", R"({"updater": {"name": "updater.sh", "url": "http://127.0.0.1:1/u", "checksum": ")" +
                         dvtest::Md5(script) + "\"}}"},
        {"name with a slash", R"({"updater": {"name": "../updater.sh", "url": ")" + base +
                                  R"(/updater.sh", "checksum": ")" + dvtest::Md5(script) + "\"}}"},
        {"name ..", R"({"updater": {"name": "..", "url": ")" + base + R"(/updater.sh", "checksum": ")" +
                        dvtest::Md5(script) + "\"}}"},
        {"404", R"({"updater": {"name": "updater.sh", "url": ")" + base + R"(/missing", "checksum": ")" +
                    dvtest::Md5(script) + "\"}}"},
    };
    for (const Case& c : cases) {
        DriftvaleUpdater run;
        int code = -1;
        Prepare(run, code);
        service.Script("/u", {{200, c.reply}});
        run.update();
        ASSERT_TRUE(RunUntil([&code] { return code >= 0; })) << c.what;
        EXPECT_EQ(1, code) << c.what;
        // Neither the finished file nor the partial one may stay behind, since a later run would
        // find them and reuse or resume them.
        EXPECT_NE(0, access(updater_path.c_str(), F_OK)) << c.what;
        EXPECT_NE(0, access((updater_path + ".download").c_str(), F_OK)) << c.what;
    }
    EXPECT_NE(0, access(record.c_str(), F_OK));
}

TEST_F(DriftvaleUpdaterTest, TenClosedConnectionsAreRetriedAndTheEleventhEndsTheRun)
{
    // The service gives the answers in order and repeats the last one. Ten closed connections use
    // up the first try and nine retries, and the tenth retry gets the empty reply.
    std::vector<UpdateAnswer> answers(10, UpdateAnswer::Closed());
    answers.push_back({200, "{}"});
    service.Script("/u", answers);
    EXPECT_EQ(0, Run());
    EXPECT_EQ(11u, service.requestsFor("/u").size());

    DriftvaleUpdater again;
    int code = -1;
    Prepare(again, code);
    // Qt itself may send a request again once on a connection closed
    // before any answer, so only the bound is exact: 11 tries, never more.
    service.Script("/u", {UpdateAnswer::Closed()});
    again.update();
    ASSERT_TRUE(RunUntil([&code] { return code >= 0; }));
    EXPECT_EQ(1, code);
    // The service still counts the 11 requests of the first run, so 11 more make at least 22.
    EXPECT_LE(22u, service.requestsFor("/u").size());
}

TEST_F(DriftvaleUpdaterTest, APartLeftByARunThatGaveUpIsResumedByTheNext)
{
    // Each try is resumed from what the last left, and every one ends
    // early: the run gives up after the retries and keeps the part.
    UpdateAnswer short_body{200, script};
    short_body.cut_after = 10;
    service.Script("/updater.sh", {short_body});
    service.Script("/u", {{200, Reply()}});
    EXPECT_EQ(1, Run());
    EXPECT_EQ(static_cast<size_t>(DriftvaleUpdater::MAX_DOWNLOAD_RETRY_COUNT + 1),
              service.requestsFor("/updater.sh").size());
    // The first try left bytes 0 to 9, so the second asks from byte 10. The part is still ten
    // bytes long at the end, so the later tries added nothing.
    EXPECT_EQ("bytes=10-", service.requestsFor("/updater.sh")[1].headers.at("range"));
    const std::string part = updater_path + ".download";
    struct stat st {};
    // lstat does not follow links, so this shows that the part is itself a regular file and not a
    // link to one.
    ASSERT_EQ(0, lstat(part.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(getuid(), st.st_uid);
    EXPECT_EQ(script.substr(0, 10), dvtest::ReadFile(part));
    EXPECT_NE(0, access(updater_path.c_str(), F_OK));
    EXPECT_NE(0, access(record.c_str(), F_OK));

    // The next run asks only for the rest.
    service.Script("/updater.sh", {{200, script, true}});
    DriftvaleUpdater next;
    int code = -1;
    Prepare(next, code);
    next.update();
    ASSERT_TRUE(RunUntil([&code] { return code >= 0; }));
    EXPECT_EQ(0, code);
    EXPECT_EQ("bytes=10-", service.requestsFor("/updater.sh").back().headers.at("range"));
    EXPECT_EQ(script, dvtest::ReadFile(updater_path));
    EXPECT_EQ(5u, Started().size());
}

TEST_F(DriftvaleUpdaterTest, AProxyThatRefusesIsDroppedByTheQueryAndThenByTheDownload)
{
    const dvtest::LogCapture log("driftvale_updater=6\n");
    service.Script("/u", {{200, Reply()}});
    // Nothing is meant to listen on this port, so connections to the proxy are refused while the
    // service itself can be reached.
    updater.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", dvtest::FreePort()));
    EXPECT_EQ(0, Run());
    EXPECT_EQ(5u, Started().size());
    // Each went through the proxy for its tries, then straight to the
    // service once.
    EXPECT_EQ(1u, service.requestsFor("/u").size());
    EXPECT_EQ(1u, service.requestsFor("/updater.sh").size());
    const std::string text = log.Text();
    auto count = [&text](const std::string& line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };
    // These texts must match the log letter for letter, including their spelling. The query and
    // the download each give up the proxy for themselves, hence one line from each.
    EXPECT_EQ(1u, count("Querier connect proxy failed, fallback to no proxy.")) << text;
    EXPECT_EQ(1u, count("Downlaoder connect proxy failed, fallback to no proxy.")) << text;
    EXPECT_EQ(static_cast<size_t>(DriftvaleUpdater::MAX_DOWNLOAD_RETRY_COUNT),
              count("Download failed, try again. (code: 2,"))
        << text;
}

TEST_F(DriftvaleUpdaterTest, AFileChangedAfterItsCheckIsNotStarted)
{
    const std::string pack = "pack bytes";
    const std::string pack_path = dir.path() + "/dfvl_" + std::to_string(getuid()) + "_pack.bin";
    service.Script("/pack", {{200, pack, true}});
    // What another program of ours writes over a checked file while the
    // user is asked: it would leave the record if it ran.
    const std::string changed = "#!/bin/sh\necho changed > '" + record + "'\n";
    // One round changes the updater and the other the pack. Both files are removed first so that
    // each round downloads and checks them anew.
    for (const std::string& path : {updater_path, pack_path}) {
        unlink(updater_path.c_str());
        unlink(pack_path.c_str());
        DriftvaleUpdater run;
        int code = -1;
        Prepare(run, code);
        service.Script("/u",
                       {{200, Reply(R"(, "need_user_permit": true)",
                                    R"(, "update_pack": {"name": "pack.bin", "url": ")" + service.base() +
                                        R"(/pack", "checksum": ")" + dvtest::Md5(pack) + "\"}")}});
        run.update();
        auto* icon = run.findChild<QSystemTrayIcon*>();
        ASSERT_NE(nullptr, icon);
        // The menu appears once the files are downloaded and checked, so from here on the run is
        // waiting for the user.
        ASSERT_TRUE(RunUntil([icon] { return icon->contextMenu() != nullptr; })) << path;
        {
            // Overwriting in place keeps the file's mode, so the changed script could still run if
            // it were started. That makes a missing record a real sign that it was not.
            std::ofstream(path, std::ios::binary | std::ios::trunc) << changed;
        }
        icon->contextMenu()->actions().at(0)->trigger();
        ASSERT_TRUE(RunUntil([&code] { return code >= 0; })) << path;
        EXPECT_EQ(1, code) << path;
        // A detached program would write its record a little later, so its absence is watched for
        // a second. In the pack round the updater is unchanged, and a record would mean it was
        // started with a changed pack.
        EXPECT_FALSE(RunUntil([this] { return access(record.c_str(), F_OK) == 0; }, 1000)) << path;
    }
}

TEST_F(DriftvaleUpdaterTest, WithPermissionAskedOnlyTheBalloonTheIconOrUpgradeStartTheUpdater)
{
    struct Case {
        const char* what;
        std::function<void(QSystemTrayIcon&)> act;
        bool starts;
    } cases[] = {
        {"balloon clicked", [](QSystemTrayIcon& icon) { emit icon.messageClicked(); }, true},
        {"icon clicked", [](QSystemTrayIcon& icon) { emit icon.activated(QSystemTrayIcon::Trigger); }, true},
        {"Upgrade", [](QSystemTrayIcon& icon) { icon.contextMenu()->actions().at(0)->trigger(); }, true},
        {"Exit", [](QSystemTrayIcon& icon) { icon.contextMenu()->actions().at(1)->trigger(); }, false},
    };
    for (const Case& c : cases) {
        // Both files are left over from the round before: an old record would look like a start,
        // and an old updater would not be downloaded again.
        unlink(record.c_str());
        unlink(updater_path.c_str());
        DriftvaleUpdater run;
        int code = -1;
        Prepare(run, code);
        service.Script("/u", {{200, Reply(R"(, "need_user_permit": true)")}});
        run.update();
        auto* icon = run.findChild<QSystemTrayIcon*>();
        ASSERT_NE(nullptr, icon);
        // The menu is there once the download is, and nothing has started.
        ASSERT_TRUE(RunUntil([icon] { return icon->contextMenu() != nullptr; })) << c.what;
        EXPECT_EQ(StrTable::LoadStr(StrTable::tray_click_to_update), icon->toolTip());
        const QList<QAction*> entries = icon->contextMenu()->actions();
        ASSERT_EQ(2, entries.size());
        EXPECT_EQ(StrTable::LoadStr(StrTable::tray_upgrade), entries[0]->text());
        EXPECT_EQ(StrTable::LoadStr(StrTable::tray_exit), entries[1]->text());
        // A condition that is never true simply keeps the event loop turning for the given time,
        // here to let an early start show itself.
        RunUntil([] { return false; }, 200);
        EXPECT_EQ(-1, code) << c.what;
        EXPECT_NE(0, access(record.c_str(), F_OK)) << c.what;

        c.act(*icon);
        // Checked without turning the event loop, so ended must be emitted within the action
        // itself. Exit gives 0 as well: declining the update is not a failure.
        EXPECT_EQ(0, code) << c.what;
        if (c.starts) {
            EXPECT_EQ(5u, Started().size()) << c.what;
        }
        // Gives an updater wrongly started by Exit time to leave its record before the comparison,
        // which checks both outcomes.
        RunUntil([] { return false; }, 300);
        EXPECT_EQ(c.starts, access(record.c_str(), F_OK) == 0) << c.what;
    }
}

TEST_F(DriftvaleUpdaterTest, AnUpdateThatNeedsPermissionWaitsForTheUser)
{
    service.Script("/u", {{200, Reply(R"(, "need_user_permit": true)")}});
    updater.update();
    // The wait starts once the download is checked, which a loaded
    // machine takes its time over; a fixed pause raced it.
    auto* icon = updater.findChild<QSystemTrayIcon*>();
    ASSERT_NE(nullptr, icon);
    ASSERT_TRUE(RunUntil([icon] { return icon->contextMenu() != nullptr; }));
    RunUntil([] { return false; }, 300);
    EXPECT_EQ(-1, exit_code);
    EXPECT_NE(0, access(record.c_str(), F_OK));
    // A context click is how a tray menu is opened, so it must not count as consent. A double
    // click does, and it ends the run within the call.
    updater.clickTray(QSystemTrayIcon::Context);
    EXPECT_EQ(-1, exit_code);
    updater.clickTray(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(0, exit_code);
    EXPECT_EQ(5u, Started().size());
}

} // namespace
