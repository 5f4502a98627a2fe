// Version downloads and share links against the real test server, the
// manager on its own handler thread as the client runs it.

#include "ui-client/ui-client2/downloads/version-download-manager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "include/error-code.h"
#include "lib/autoconn/auto-connect-result.h"
#include "tests/lib/ui-protocol/ui-server.h"
#include "tests/support/private-mounts.h"
#include "tests/support/random-content.h"
#include "tests/support/small-file-system.h"
#include "tests/support/temp-dir.h"
#include "tests/support/thread-call.h"
#include "tests/support/unwritable-folders.h"
#include "tests/support/wait-for.h"
#include "ui-client/ui-client2/downloads/share-link.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

using dvtest::TestCertificates;
using dvtest::UiServer;
using namespace std::chrono_literals;

// Set once in main before the tests run and only read afterwards. When it is false, the cases that
// need a file system of their own are skipped.
bool g_private_mounts = false;

// What the manager signals, heard on its own thread.
class ManagerRecorder {
public:
    // The lambdas are connected without a receiver object, so they run directly on the emitting
    // thread while the test's thread waits. Everything they touch goes through Note and its mutex.
    // They capture this, so the recorder must outlive the manager's signals; TearDown joins the
    // manager's thread before the fixture's members go.
    explicit ManagerRecorder(VersionDownloadManager& manager)
    {
        QObject::connect(&manager, &VersionDownloadManager::sigRefreshDownloadTable,
                         [this](QList<DownloadTaskData> history) {
                             Note([&] {
                                 // Each signal carries the whole history, so the copy is replaced
                                 // and not added to.
                                 m_history = history;
                                 ++m_refreshes;
                             });
                         });
        QObject::connect(&manager, &VersionDownloadManager::sigAllDownloadTaskBusy,
                         [this] { Note([&] { ++m_busy; }); });
        // The four share link outcomes go into one list as text, such as "fail v.bin", so a test
        // can check both their order and that no extra one came.
        QObject::connect(
            &manager, &VersionDownloadManager::sigShareLinkDone, [this](QString name, QString link) {
                Note([&] { m_links.push_back("done " + name.toStdString() + " " + link.toStdString()); });
            });
        QObject::connect(&manager, &VersionDownloadManager::sigShareLinkFail, [this](QString name) {
            Note([&] { m_links.push_back("fail " + name.toStdString()); });
        });
        QObject::connect(&manager, &VersionDownloadManager::sigShareLinkNoHost, [this](QString name) {
            Note([&] { m_links.push_back("nohost " + name.toStdString()); });
        });
        QObject::connect(&manager, &VersionDownloadManager::sigShareLinkNotSupport, [this](QString name) {
            Note([&] { m_links.push_back("notsupport " + name.toStdString()); });
        });
    }

    // The history once every entry has ended (or after the wait).
    QList<DownloadTaskData> WaitAllEnded(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The size is tested first because the last history received may predate the newest
        // request: with one finished entry and count 2, a check of the status alone would return
        // too early. DTD_IDLE is the status of an entry that has ended, whether well or badly.
        // After 30s the history is returned as it stands, so callers check its size themselves.
        m_changed.wait_for(lock, 30s, [&] {
            if (static_cast<size_t>(m_history.size()) != count) {
                return false;
            }
            for (const DownloadTaskData& e : qAsConst(m_history)) {
                if (e.status != DownloadTaskData::DTD_IDLE) {
                    return false;
                }
            }
            return true;
        });
        return m_history;
    }
    std::vector<std::string> WaitLinks(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The list only grows, so count is a total since the fixture was built and not a number of
        // new outcomes. Asking again for a count already reached returns at once.
        m_changed.wait_for(lock, 30s, [&] { return m_links.size() >= count; });
        return m_links;
    }
    int WaitRefreshes(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, 10s, [&] { return m_refreshes >= count; });
        return m_refreshes;
    }
    QList<DownloadTaskData> History()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_history;
    }
    int Busy()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_busy;
    }

private:
    // Changes the state under the lock and notifies after releasing it, so a woken waiter need not
    // block on the mutex again. The mutex is not recursive: f must not call the recorder's public
    // methods.
    template <typename F>
    void Note(F f)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            f();
        }
        m_changed.notify_all();
    }

    // Guards all the fields below; the counters are never reset, so tests compare totals.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<DownloadTaskData> m_history;
    std::vector<std::string> m_links;
    int m_refreshes = 0;
    int m_busy = 0;
};

class VersionDownloadTest : public ::testing::Test {
protected:
    // Builds the server's starting content. Two changes to one path give /dir/v.bin its two
    // versions, and the big file is named by its path so that its bytes need not be quoted inside
    // JSON. It is static and uses only its argument because it is called while the fixture's
    // members are still being initialised.
    static std::string Journal(const std::string& big_file)
    {
        return std::string(dvtest::kAccountsJournal) +
               R"({"view_id": 9, "change": {"path": "/dir/v.bin", "content": "first version"}}
{"view_id": 9, "change": {"path": "/dir/v.bin", "content": "second, longer version"}}
{"view_id": 9, "change": {"path": "/big.bin", "content_file": ")" +
               big_file + R"("}}
)";
    }

    // Logs in and lists the two versions on the test's thread, and only then starts the manager's.
    // The login has to come first, as it works on the entry that the version listing and every
    // later download use.
    void SetUp() override
    {
        ASSERT_NE(server.port(), 0) << server.Stderr();
        SetInstallRoot(root.path());
        Channel::SetVerifyCAPath(TestCertificates::Get().ca());
        ConnectionInfo& conn = entry.connection_info;
        conn.c_mode = AutoConnectResult::METHOD_DIRECT_DN;
        conn.server_name = "localhost:" + std::to_string(server.port());
        conn.server_ip = "127.0.0.1";
        conn.server_port = server.port();
        conn.username = dvtest::kAlice;
        conn.password = dvtest::kAlicePassword;
        conn.computer_name = "pc-test";
        conn.protocol_version = 70;
        ASSERT_EQ(ProBHGetSvrAuth(&conn, entry.proxy_info, entry.tunnel_info, true), 0);
        ASSERT_EQ(ProBHGetListVersionBySession(&versions, entry, "/dir/v.bin", 9), 0);
        ASSERT_EQ(versions.size(), 2);
        manager.startThread();
    }

    void TearDown() override
    {
        // The abort runs on the manager's own thread while that thread still takes calls, so
        // downloads left by a failed test do not go on running as the fixture is torn down.
        on_manager.Run([this] { manager.slotAbortAll(); });
        manager.joinThread();
    }

    PathInfo Path(const char* relative) const
    {
        PathInfo info;
        info.connection_entry = entry;
        info.view_id = 9;
        info.relative_path = relative;
        return info;
    }

    // Makes the request on the manager's thread, as the client would. The lambda captures by
    // reference, which relies on Run returning only after the call is done; the tests also read
    // the recorder straight after it.
    void Download(const VersionData& version, const char* relative, const std::string& location)
    {
        on_manager.Run([&] {
            manager.slotHandlVersionDownload(version, Path(relative), QString::fromStdString(location));
        });
    }

    // The declaration order matters, since members are initialised from top to bottom: random
    // feeds big_content, which is written to big_file under root, whose path goes into the
    // server's journal. The manager comes before the two helpers that refer to it, and root, being
    // first, is removed last.
    dvtest::TempDir root;
    // A fixed seed gives the same 307200 bytes on each run.
    std::mt19937_64 random{7};
    std::string big_content = dvtest::RandomContent(random, 300 * 1024);
    std::string big_file = [this] {
        const std::string path = root / "big-source";
        dvtest::WriteFile(path, big_content);
        return path;
    }();
    UiServer server{TestCertificates::Get().serverCert(),
                    TestCertificates::Get().serverKey(),
                    {"--link-ip", "192.0.2.7"},
                    Journal(big_file)};
    ConnectionEntry entry;
    QList<VersionData> versions;
    VersionDownloadManager manager;
    dvtest::ThreadCall on_manager{manager};
    ManagerRecorder recorder{manager};

    // Polls on the manager's thread, where the state is kept, until a new share link request would
    // be taken.
    bool ShareLinkIdle()
    {
        return dvtest::WaitFor([&] {
            bool idle = false;
            on_manager.Run([&] { idle = manager.isShareLinkIdle(); });
            return idle;
        });
    }
};

TEST_F(VersionDownloadTest, EachVersionLandsWithItsBytesAndTheReceiveFolderEndsEmpty)
{
    // One download at a time: the history then has i + 1 entries and its last is the one just
    // asked for.
    for (int i = 0; i < versions.size(); ++i) {
        const VersionData& version = versions[i];
        // The content is told by size, because the order of the list is not assumed: "first
        // version" is 13 bytes long.
        const std::string bytes = version.size == 13 ? "first version" : "second, longer version";
        const std::string target = root / ("v-" + std::to_string(version.sync_id));
        Download(version, "/dir/v.bin", target);
        const QList<DownloadTaskData> history = recorder.WaitAllEnded(static_cast<size_t>(i + 1));
        ASSERT_EQ(history.size(), i + 1);
        EXPECT_EQ(history.back().error, DownloadTaskData::DTD_NO_ERROR);
        EXPECT_EQ(dvtest::ReadFile(target), bytes) << version.sync_id;
    }
    // Both versions were asked for by their own sync id.
    for (const VersionData& version : versions) {
        bool asked = false;
        for (const std::string& line : server.Requests()) {
            // The comma after the id closes the number, so looking for 12 does not match a request
            // for 123.
            asked = asked || (line.find(" name=download ") != std::string::npos &&
                              line.find("\"target_sync_id\": " + std::to_string(version.sync_id) + ",") !=
                                  std::string::npos);
        }
        EXPECT_TRUE(asked) << version.sync_id;
    }
    // Files are received under data/tmp of the install root first; an empty folder means that no
    // partial or finished copy stayed behind.
    EXPECT_EQ(dvtest::FolderNames(root / "data/tmp"), std::vector<std::string>{});
}

TEST_F(VersionDownloadTest, AnErrorReplyOrOneWithoutTheFileFailsAndLeavesTheTargetAsItWas)
{
    // Three ways for a reply to give no file: an error code, a reply without its "file" part, and
    // one that lacks "is_dir" as well.
    const char* const scripts[] = {
        "command=download error=2\n",
        "command=download drop=file\n",
        "command=download drop=file,is_dir\n",
    };
    const std::string target = root / "kept";
    // The target already exists, so a download that opened or removed it before the reply proved
    // good would be caught.
    dvtest::WriteFile(target, "the user's own file");
    int count = 0;
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        server.Script(script);
        Download(versions[0], "/dir/v.bin", target);
        // Failed downloads stay in the history, so the expected count rises with each script.
        const QList<DownloadTaskData> history = recorder.WaitAllEnded(static_cast<size_t>(++count));
        ASSERT_EQ(history.size(), count);
        EXPECT_EQ(history.back().error, DownloadTaskData::DTD_FAILED);
        EXPECT_EQ(dvtest::ReadFile(target), "the user's own file");
        EXPECT_EQ(dvtest::FolderNames(root / "data/tmp"), std::vector<std::string>{});
    }
    // A version the file never had is refused by the server.
    VersionData unknown = versions[0];
    // Only the id is changed; the path and view remain valid, so it is the version alone that the
    // server cannot find.
    unknown.sync_id = 987654;
    server.Script("");
    Download(unknown, "/dir/v.bin", target);
    const QList<DownloadTaskData> history = recorder.WaitAllEnded(static_cast<size_t>(++count));
    ASSERT_EQ(history.size(), count);
    EXPECT_EQ(history.back().error, DownloadTaskData::DTD_FAILED);
    EXPECT_EQ(dvtest::ReadFile(target), "the user's own file");
}

TEST_F(VersionDownloadTest, AnEleventhDownloadIsRefusedAndAnAbortedTaskReturnsOnlyWhenItsRunnerEnded)
{
    // Two seconds per reply keep every runner busy through the refusals and the abort below.
    server.Script("command=download delay_ms=2000\n");
    for (int i = 0; i < VersionDownloadManager::kDownloadTasks; ++i) {
        Download(versions[0], "/dir/v.bin", root / ("slow-" + std::to_string(i)));
    }
    Download(versions[0], "/dir/v.bin", root / "eleventh");
    EXPECT_EQ(recorder.Busy(), 1);
    // The refused request raises the busy count but gets no entry in the history.
    ASSERT_EQ(recorder.History().size(), VersionDownloadManager::kDownloadTasks);

    const int first_id = static_cast<int>(recorder.History()[0].task_id);
    // The abort and the next request in one turn of the manager's thread:
    // the aborted task's runner cannot have ended in between.
    on_manager.Run([&] {
        manager.slotAbortDownload_StartFromControlCenter(first_id);
        manager.slotHandlVersionDownload(versions[0], Path("/dir/v.bin"),
                                         QString::fromStdString(root / "still-busy"));
    });
    // The abort ends the entry at once, as the checks below show, yet its task is not free while
    // the runner is still going. The request made in the same turn is therefore refused too, which
    // brings the count from 1 to 2.
    EXPECT_EQ(recorder.Busy(), 2);
    const QList<DownloadTaskData> after_abort = recorder.History();
    ASSERT_EQ(after_abort.size(), VersionDownloadManager::kDownloadTasks);
    EXPECT_EQ(after_abort[0].status, DownloadTaskData::DTD_IDLE);
    EXPECT_EQ(after_abort[0].error, DownloadTaskData::DTD_ABORTED);

    // The other downloads finish normally. Entry 0 has to stay aborted even after its own runner
    // ends, which must not overwrite the result.
    const QList<DownloadTaskData> ended = recorder.WaitAllEnded(VersionDownloadManager::kDownloadTasks);
    EXPECT_EQ(ended[0].error, DownloadTaskData::DTD_ABORTED);
    for (int i = 1; i < ended.size(); ++i) {
        EXPECT_EQ(ended[i].error, DownloadTaskData::DTD_NO_ERROR) << i;
    }
    EXPECT_NE(dvtest::ReadFile(root / "slow-1"), "");
    // Every task comes back once its runner is gone: ten more are taken.
    ASSERT_TRUE(dvtest::WaitFor([&] {
        int free = 0;
        on_manager.Run([&] { free = manager.freeDownloadTasks(); });
        return free == VersionDownloadManager::kDownloadTasks;
    }));
    server.Script("");
    for (int i = 0; i < VersionDownloadManager::kDownloadTasks; ++i) {
        Download(versions[1], "/dir/v.bin", root / ("again-" + std::to_string(i)));
    }
    // Still 2, so none of the second batch was refused; the history then holds both batches.
    EXPECT_EQ(recorder.Busy(), 2);
    recorder.WaitAllEnded(2 * VersionDownloadManager::kDownloadTasks);
    EXPECT_EQ(dvtest::FolderNames(root / "data/tmp"), std::vector<std::string>{});
}

TEST_F(VersionDownloadTest, ATargetOnAnotherFileSystemIsCopiedWhole)
{
    if (!g_private_mounts) {
        GTEST_SKIP() << "no private mounts here";
    }
    // Files are received under root, and a rename cannot cross file systems, so reaching this
    // target takes a copy. The 4m are ample for the 300 KiB file.
    dvtest::SmallFileSystem other(root / "other", "4m");
    ASSERT_TRUE(other.mounted());
    VersionData big;
    QList<VersionData> big_versions;
    ASSERT_EQ(ProBHGetListVersionBySession(&big_versions, entry, "/big.bin", 9), 0);
    ASSERT_EQ(big_versions.size(), 1);
    const std::string target = root / "other/big.bin";
    Download(big_versions[0], "/big.bin", target);
    const QList<DownloadTaskData> history = recorder.WaitAllEnded(1);
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].error, DownloadTaskData::DTD_NO_ERROR);
    // Compared inside EXPECT_TRUE so that a failure does not print both contents in full.
    EXPECT_TRUE(dvtest::ReadFile(target) == big_content);
    // The one name in the folder also shows that no temporary used for the copy is left beside it.
    EXPECT_EQ(dvtest::FolderNames(root / "other"), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(dvtest::FolderNames(root / "data/tmp"), std::vector<std::string>{});
}

TEST_F(VersionDownloadTest, AFolderGoneReadOnlyOrFullFailsTheDownloadAndLeavesNothingAtTheName)
{
    QList<VersionData> big_versions;
    ASSERT_EQ(ProBHGetListVersionBySession(&big_versions, entry, "/big.bin", 9), 0);
    ASSERT_EQ(big_versions.size(), 1);
    const dvtest::UnwritableFolders folders(root.path(), g_private_mounts);
    // The missing folder can be tried anywhere, while the read-only and the full one need mounts
    // of their own.
    const struct {
        std::string folder;
        bool needs_mount;
    } cases[] = {{folders.gone(), false}, {folders.readOnly(), true}, {folders.full(), true}};
    size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        if (c.needs_mount && !folders.mounted()) {
            std::cout << "no mounts of its own here: " << c.folder << " not tried\n";
            continue;
        }
        const std::string& folder = c.folder;
        Download(big_versions[0], "/big.bin", folder + "/big.bin");
        // The count rises only for cases really tried, since a skipped one leaves the loop body
        // before this line. Without mounts it ends at 1, with them at 3, and either way matches
        // the history.
        const QList<DownloadTaskData> history = recorder.WaitAllEnded(++count);
        ASSERT_EQ(history.size(), static_cast<int>(count));
        EXPECT_EQ(history.back().error, DownloadTaskData::DTD_FAILED);
        if (c.needs_mount) {
            EXPECT_EQ(dvtest::FolderNames(folder), std::vector<std::string>{})
                << "neither the name nor a temporary is left";
        } else {
            // The download must not create the missing folder either.
            EXPECT_EQ(dvtest::ModeOf(folder), "missing");
        }
        EXPECT_EQ(dvtest::FolderNames(root / "data/tmp"), std::vector<std::string>{});
    }
}

TEST_F(VersionDownloadTest, TheHistoryIsSentAgainEveryTwoSeconds)
{
    const auto start = std::chrono::steady_clock::now();
    // No download is made, so these refreshes come from the timer alone. Two of them 2s apart end
    // about 4s after the start; the 3s bound leaves room for the time the manager ran before start
    // was taken, yet would catch a history sent at once and again after 2s.
    EXPECT_GE(recorder.WaitRefreshes(2), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(VersionDownloadTest, AShareLinkReportsItsOutcomeByTheFilesName)
{
    on_manager.Run([&] { manager.doShareLink(Path("/dir/v.bin")); });
    EXPECT_EQ(recorder.WaitLinks(1).back(), "done v.bin http://192.0.2.7:5001/fbsharing/link1");
    // Each outcome is told before its runner is gone; until then a request
    // would be dropped.
    EXPECT_TRUE(ShareLinkIdle());

    // The first line serves one request only because of times=1, and the next request then falls
    // to the second line. One script thus gives both error outcomes in turn.
    server.Script("command=get_link error=0xC001 times=1\ncommand=get_link error=0x1004\n");
    on_manager.Run([&] { manager.doShareLink(Path("/dir/v.bin")); });
    EXPECT_EQ(recorder.WaitLinks(2).back(), "notsupport v.bin");
    EXPECT_TRUE(ShareLinkIdle());
    on_manager.Run([&] { manager.doShareLink(Path("/dir/v.bin")); });
    EXPECT_EQ(recorder.WaitLinks(3).back(), "fail v.bin");
    EXPECT_TRUE(ShareLinkIdle());

    // A second request while one runs is dropped.
    server.Script("command=get_link delay_ms=1500\n");
    // Both requests are made in one turn of the manager's thread and the reply is delayed, so the
    // first is surely still running when the second arrives.
    on_manager.Run([&] {
        manager.doShareLink(Path("/dir/v.bin"));
        manager.doShareLink(Path("/sub/inner.txt"));
    });
    // The number is link2 because the two refused requests made no link on the server.
    EXPECT_EQ(recorder.WaitLinks(4).back(), "done v.bin http://192.0.2.7:5001/fbsharing/link2");
    // Gives a second request that was wrongly taken time to report. The wait after it returns at
    // once, as four outcomes are already there, and a fifth would show in the size.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(recorder.WaitLinks(4).size(), 4u);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Before any thread: the small file system is mounted where only this process sees it.
    if (!::testing::GTEST_FLAG(list_tests)) {
        // Skipped when the tests are only listed, as nothing is run then and the flag can stay
        // false.
        g_private_mounts = dvtest::EnterPrivateMounts();
    }
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
