// The extension module and emblem-plugin as the file manager meets them:
// the built module is loaded into this process, the plug-in is installed in
// a home folder of the test's own (the user database says so, through a
// private copy of /etc/passwd), and the sync daemon's messages reach it
// through its real sender.

#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

// The syslog priorities, taken before the project's logger (which the
// scenario harness brings in) gives these names to its own macros.
constexpr int kSyslogInfo = LOG_INFO;
constexpr int kSyslogCrit = LOG_CRIT;
#undef LOG_CRIT
#undef LOG_WARNING
#undef LOG_INFO
#undef LOG_DEBUG

#include "client/emblem/emblem-messages.h"
#include "iconoverlay/lib/emblem-lookup.h"
#include "lib/filestatus/file-status-info.h"
#include "tests/iconoverlay/linux/plugin/extension-host.h"
#include "tests/support/emblem-home.h"
#include "tests/support/private-home.h"
#include "tests/support/scheduling-slack.h"
#include "tests/support/sync-scenario.h"
#include "tests/support/syslog-recorder.h"
#include "tests/support/temp-dir.h"
#include "tests/support/timeout-recorder.h"
#include "tests/support/wait-for.h"
#include "tests/support/writer-lock.h"

namespace {

using dvtest::CountSyslog;
using dvtest::EmblemHome;
using dvtest::WriterLock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string g_home;
std::string g_skip;
// What the run's first instance, made without a plug-in, logged.
std::vector<dvtest::SyslogLine> g_first_lines;

// The user's home folder becomes a fresh folder for the whole run.
class PrivateHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_home = std::make_unique<dvtest::TempDir>();
        g_skip = dvtest::EnterPrivateHome(m_home->path());
        if (!g_skip.empty())
            return;
        std::string error;
        if (!host::LoadModule(DV_LOADER_PATH, error)) {
            g_skip = "cannot load the extension module: " + error;
            return;
        }
        g_home = m_home->path();
        dvtest::ClearSyslog();
        {
            host::Extension first;
        }
        g_first_lines = dvtest::SyslogLines();
    }

private:
    std::unique_ptr<dvtest::TempDir> m_home;
};

const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new PrivateHome);

std::string PluginFolder()
{
    return g_home + "/.Driftvale/Driftvale.app/icon-overlay";
}

// Puts the library at path in place of the user's emblem-plugin, in the
// version folder that "current" links to.
void InstallPlugin(const std::string& path)
{
    const std::string lib = PluginFolder() + "/8/lib";
    EmblemHome::MakeFolders(lib);
    // A new file renamed into place, as an installer does: a library still
    // mapped must not change under its users.
    fs::copy_file(path, lib + "/emblem-plugin.so.new", fs::copy_options::overwrite_existing);
    fs::rename(lib + "/emblem-plugin.so.new", lib + "/emblem-plugin.so");
    const std::string current = PluginFolder() + "/current";
    ::unlink(current.c_str());
    ASSERT_EQ(::symlink("8", current.c_str()), 0);
}

std::string Uri(const std::string& path)
{
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    const std::string result = uri;
    g_free(uri);
    return result;
}

struct FileRef {
    explicit FileRef(const std::string& path) : file(NewTestFileInfo(Uri(path))) {}
    ~FileRef()
    {
        if (file != nullptr)
            g_object_unref(file);
    }
    TestFileInfo* file;
};

class EmblemPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!g_skip.empty())
            GTEST_SKIP() << g_skip;
        fs::remove_all(g_home + "/.Driftvale");
        ::unlink((g_home + "/.driftvale-ipc-socket").c_str());
        db_ = std::make_unique<EmblemHome>(g_home);
        root_ = g_home + "/S";
        fs::remove_all(root_);
        EmblemHome::MakeFolders(root_);
        db_->AddSession(db_->AddConnection(), root_, 2);
        dvtest::ClearSyslog();
    }
    void TearDown() override
    {
        host::Drain();
        db_.reset();
    }

    std::string File(const std::string& rel, int status = -1)
    {
        const std::string path = root_ + "/" + rel;
        EmblemHome::MakeFolders(path.substr(0, path.rfind('/')));
        dvtest::WriteFile(path, "x");
        if (status >= 0)
            EmblemHome::SetStatus(path, status);
        return path;
    }

    // Starts an instance with the real plug-in and waits for its socket.
    std::unique_ptr<host::Extension> Start()
    {
        InstallPlugin(DV_PLUGIN_PATH);
        auto extension = std::make_unique<host::Extension>();
        const std::string socket = g_home + "/.driftvale-ipc-socket";
        EXPECT_TRUE(dvtest::WaitFor([&] { return access(socket.c_str(), F_OK) == 0; }, 10s));
        // Requests run once the cache is loaded: the refresh of a probe
        // outside the sync folder shows it is.
        FileRef probe(g_home + "/probe");
        Emblems(*extension, probe.file);
        SyncingEvent2Module(g_home + "/probe", root_);
        EXPECT_TRUE(FlushEmblemMessages(10s));
        EXPECT_TRUE(host::Iterate([&] { return TestFileInvalidations(probe.file) > 0; }));
        return extension;
    }

    // The emblems the file gets from one info request.
    static std::vector<std::string> Emblems(host::Extension& extension, TestFileInfo* file)
    {
        ResetTestFile(file);
        host::Extension::Request request;
        extension.Update(file, request);
        EXPECT_EQ(request.result, NAUTILUS_OPERATION_IN_PROGRESS);
        EXPECT_TRUE(host::Iterate([&] { return request.completions > 0; }));
        host::Drain();
        EXPECT_EQ(request.completions, 1);
        return TestFileEmblems(file);
    }

    std::unique_ptr<EmblemHome> db_;
    std::string root_;
};

using Emblem = std::vector<std::string>;

// The re-asks after a busy lookup wait seconds each, a minute in all: the
// tests that follow them have their time-outs run this many times sooner,
// and read what was asked for from the recorder.
constexpr guint kFaster = 50;

guint TotalWait(const std::vector<guint>& waits)
{
    return std::accumulate(waits.begin(), waits.end(), 0u);
}

TEST_F(EmblemPluginTest, WithoutThePluginNothingIsLoadedOrLogged)
{
    ASSERT_EQ(g_first_lines.size(), 2u);
    EXPECT_EQ(g_first_lines[0].text, "libnautilus-driftvale-extension.so init\n");
    EXPECT_EQ(g_first_lines[0].priority, kSyslogInfo);
    EXPECT_EQ(g_first_lines[1].text, "libnautilus-driftvale-extension.so deinit\n");
    EXPECT_EQ(g_first_lines[1].priority, kSyslogInfo);

    fs::remove_all(PluginFolder());
    {
        host::Extension extension;
        FileRef file(File("a.txt", FSTAT_SYNCED));
        host::Extension::Request request;
        extension.Update(file.file, request);
        EXPECT_EQ(request.result, NAUTILUS_OPERATION_COMPLETE);
        EXPECT_EQ(extension.FileItems(nullptr), nullptr);
        host::Drain(100ms);
        EXPECT_EQ(request.completions, 0);
        EXPECT_TRUE(TestFileEmblems(file.file).empty());
    }
    const std::vector<dvtest::SyslogLine> lines = dvtest::SyslogLines();
    ASSERT_EQ(lines.size(), 1u) << "the class is made once";
    EXPECT_EQ(lines[0].text, "libnautilus-driftvale-extension.so deinit\n");
}

TEST_F(EmblemPluginTest, ABrokenPluginIsReportedAndLeftAlone)
{
    EmblemHome::MakeFolders(PluginFolder() + "/8/lib");
    dvtest::WriteFile(PluginFolder() + "/8/lib/not-a-library", "just text");
    InstallPlugin(PluginFolder() + "/8/lib/not-a-library");
    host::Extension extension;
    EXPECT_EQ(CountSyslog("dlopen failed: [", kSyslogInfo), 1);
    FileRef file(File("a.txt", FSTAT_SYNCED));
    host::Extension::Request request;
    extension.Update(file.file, request);
    EXPECT_EQ(request.result, NAUTILUS_OPERATION_COMPLETE);
}

TEST_F(EmblemPluginTest, MissingExportsAreNamedAndTheRestWorks)
{
    {
        InstallPlugin(DV_PLUGIN_NO_MENU_PATH);
        host::Extension extension;
        EXPECT_EQ(CountSyslog("'dfvl_private_get_file_item' dlsym failed: [", kSyslogCrit), 1);
        EXPECT_EQ(CountSyslog("dlsym failed"), 1);
        FileRef file(File("a.txt", FSTAT_SYNCED));
        EXPECT_EQ(Emblems(extension, file.file), Emblem{"driftvale-uptodate"});
        EXPECT_EQ(extension.FileItems(nullptr), nullptr);
    }
    dvtest::ClearSyslog();
    {
        InstallPlugin(DV_PLUGIN_NO_UPDATE_PATH);
        host::Extension extension;
        EXPECT_EQ(CountSyslog("'update_file_info' dlsym failed: [", kSyslogCrit), 1);
        FileRef file(File("a.txt"));
        host::Extension::Request request;
        extension.Update(file.file, request);
        EXPECT_EQ(request.result, NAUTILUS_OPERATION_COMPLETE);
    }
}

TEST_F(EmblemPluginTest, StatusesBecomeEmblems)
{
    const struct {
        const char* name;
        int status;
        Emblem emblem;
    } cases[] = {
        {"unknown", FSTAT_UNKNOWN, {}},
        {"synced", FSTAT_SYNCED, {"driftvale-uptodate"}},
        {"syncing", FSTAT_SYNCING, {"driftvale-syncing"}},
        {"unsupported", FSTAT_UNSUPPORT, {"driftvale-unsyncable"}},
        {"read-only", FSTAT_READ_ONLY, {"driftvale-readonly"}},
        {"no-perm", FSTAT_NO_PERM, {"driftvale-unsyncable"}},
    };
    for (const auto& c : cases)
        File(c.name, c.status);
    File("not-cached");
    auto extension = Start();
    for (const auto& c : cases) {
        FileRef file(root_ + "/" + c.name);
        EXPECT_EQ(Emblems(*extension, file.file), c.emblem) << c.name;
    }
    FileRef plain(root_ + "/not-cached");
    EXPECT_EQ(Emblems(*extension, plain.file), Emblem{"driftvale-uptodate"});
    FileRef outside(g_home + "/elsewhere");
    EXPECT_EQ(Emblems(*extension, outside.file), Emblem{});
    EXPECT_EQ(CountSyslog("bind successfull"), 0) << "debug lines only with the marker";
    TestFileInfo* remote = NewTestFileInfo("sftp://host/S/a.txt");
    host::Extension::Request request;
    extension->Update(remote, request);
    EXPECT_EQ(request.result, NAUTILUS_OPERATION_COMPLETE) << "no local file name";
    g_object_unref(remote);
}

TEST_F(EmblemPluginTest, RegistrationFollowsTheObjects)
{
    const std::string a = File("a.txt");
    const std::string b = File("b.txt");
    auto extension = Start();
    FileRef moved(a);
    Emblems(*extension, moved.file);
    SetTestFileUri(moved.file, Uri(b));
    Emblems(*extension, moved.file);
    FileRef first(a);
    FileRef second(a);
    Emblems(*extension, first.file);
    Emblems(*extension, second.file);
    for (TestFileInfo* f : {moved.file, first.file, second.file})
        ResetTestFile(f);
    for (const std::string& path : {a, b})
        SyncingEvent2Module(path, root_);
    ASSERT_TRUE(FlushEmblemMessages(10s));
    ASSERT_TRUE(host::Iterate([&] { return TestFileInvalidations(second.file) > 0; }));
    ASSERT_TRUE(host::Iterate([&] { return TestFileInvalidations(moved.file) > 0; }));
    host::Drain(100ms);
    EXPECT_EQ(TestFileInvalidations(moved.file), 1) << "found at its new path only";
    EXPECT_EQ(TestFileInvalidations(first.file), 0) << "replaced by the second object";
    EXPECT_EQ(TestFileInvalidations(second.file), 1);
}

TEST_F(EmblemPluginTest, ACancelledRequestAddsNothingAndCompletesOnce)
{
    const std::string a = File("a.txt", FSTAT_SYNCING);
    auto extension = Start();
    FileRef file(a);
    host::Extension::Request request;
    extension->Update(file.file, request);
    extension->Cancel(request);
    ASSERT_TRUE(host::Iterate([&] { return request.completions > 0; }));
    host::Drain(100ms);
    EXPECT_EQ(request.completions, 1);
    EXPECT_TRUE(TestFileEmblems(file.file).empty());
}

TEST_F(EmblemPluginTest, RefreshesReachTheRegisteredFiles)
{
    const std::string file_path = File("a/b.txt");
    auto extension = Start();
    FileRef file(file_path);
    FileRef folder(root_ + "/a");
    FileRef root(root_);
    FileRef dead(File("dead"));
    for (TestFileInfo* f : {file.file, folder.file, root.file, dead.file})
        Emblems(*extension, f);
    g_object_unref(dead.file);
    dead.file = nullptr;

    SyncingEvent2Module(file_path, root_);
    ASSERT_TRUE(FlushEmblemMessages(10s));
    ASSERT_TRUE(host::Iterate([&] { return TestFileInvalidations(folder.file) > 0; }));
    host::Drain(100ms);
    EXPECT_EQ(TestFileInvalidations(file.file), 1);
    EXPECT_EQ(TestFileInvalidations(root.file), 0) << "the sync folder is not refreshed";
    EXPECT_EQ(Emblems(*extension, file.file), Emblem{"driftvale-syncing"});
    EXPECT_EQ(Emblems(*extension, folder.file), Emblem{"driftvale-syncing"});

    UptodateEvent2Module(file_path, root_);
    ASSERT_TRUE(FlushEmblemMessages(10s));
    ASSERT_TRUE(host::Iterate([&] { return TestFileInvalidations(file.file) > 0; }));
    EXPECT_EQ(Emblems(*extension, file.file), Emblem{"driftvale-uptodate"});

    SyncingEvent2Module(file_path, root_);
    ClearFileStatu2Module();
    RefreshFileBrowser2Module();
    ASSERT_TRUE(FlushEmblemMessages(10s));
    ASSERT_TRUE(host::Iterate([&] { return TestFileInvalidations(root.file) > 0; }));
    host::Drain(100ms);
    EXPECT_EQ(TestFileInvalidations(root.file), 1) << "every live registered file";
    EXPECT_EQ(Emblems(*extension, file.file), Emblem{"driftvale-uptodate"}) << "the cache was emptied";
}

TEST_F(EmblemPluginTest, ALockedDatabaseNeitherBlocksNorForgetsTheFile)
{
    const std::string a = File("a.txt", FSTAT_SYNCED);
    auto extension = Start();
    FileRef file(a);
    WriterLock writer(db_->DbFolder() + "/sys.sqlite");
    ASSERT_TRUE(writer.locked());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Emblems(*extension, file.file), Emblem{});
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(kBusyWaitMs) + dvtest::kSchedulingSlack);
    writer.Release();
    ASSERT_TRUE(host::Iterate([&] { return TestFileInvalidations(file.file) > 0; }, 30s))
        << "asked about again once the lock is gone";
    EXPECT_EQ(Emblems(*extension, file.file), Emblem{"driftvale-uptodate"});
}

// A writer holds the lock through five re-asks in a row, half a minute of
// the file manager's time: the re-asks spread out, so one still comes after
// the lock has gone. The test waits for each re-ask, not for the clock.
TEST_F(EmblemPluginTest, ALongLockIsOutlastedByTheReAsks)
{
    const std::string a = File("a.txt", FSTAT_SYNCED);
    auto extension = Start();
    FileRef file(a);
    const dvtest::TimeoutScale faster(kFaster);
    dvtest::ClearTimeouts();
    WriterLock writer(db_->DbFolder() + "/sys.sqlite");
    ASSERT_TRUE(writer.locked());
    EXPECT_EQ(Emblems(*extension, file.file), Emblem{});
    // Each re-ask invalidates the file, and the file manager asks again.
    for (int reask = 1; reask <= 5; ++reask) {
        SCOPED_TRACE(reask);
        ASSERT_TRUE(host::Iterate([&] { return TestFileInvalidations(file.file) > 0; }, 30s));
        EXPECT_EQ(Emblems(*extension, file.file), Emblem{});
    }
    std::vector<guint> outlasted = dvtest::TimeoutIntervals();
    ASSERT_EQ(outlasted.size(), 6u) << "one re-ask per busy lookup";
    outlasted.pop_back();
    EXPECT_GE(TotalWait(outlasted), 30000u) << "the lock held through half a minute of re-asks";
    writer.Release();
    ASSERT_TRUE(host::Iterate([&] { return TestFileInvalidations(file.file) > 0; }, 30s))
        << "asked about again after the lock has gone";
    EXPECT_EQ(Emblems(*extension, file.file), Emblem{"driftvale-uptodate"});
}

// However long the lock lasts, a file is asked about again six times in a
// row at most, each wait twice the one before from a second: about a minute
// in all, and then no more. A lookup that finds the database free draws the
// emblem and ends the row, so a lock met after it starts a new one.
TEST_F(EmblemPluginTest, TheBusyReAsksAreBoundedInNumberAndInAll)
{
    const std::string a = File("a.txt", FSTAT_SYNCED);
    auto extension = Start();
    FileRef file(a);
    const dvtest::TimeoutScale faster(kFaster);
    const std::string sys_db = db_->DbFolder() + "/sys.sqlite";
    {
        WriterLock writer(sys_db);
        ASSERT_TRUE(writer.locked());
        EXPECT_EQ(Emblems(*extension, file.file), Emblem{});
    }
    ASSERT_TRUE(host::Iterate([&] { return TestFileInvalidations(file.file) > 0; }, 30s));
    EXPECT_EQ(Emblems(*extension, file.file), Emblem{"driftvale-uptodate"});

    dvtest::ClearTimeouts();
    WriterLock writer(sys_db);
    ASSERT_TRUE(writer.locked());
    EXPECT_EQ(Emblems(*extension, file.file), Emblem{});
    const std::vector<guint> waits =
        host::AnswerReAsks([&] { return TestFileInvalidations(file.file) > 0; },
                           [&] { EXPECT_EQ(Emblems(*extension, file.file), Emblem{}); });
    EXPECT_EQ(waits, (std::vector<guint>{1000, 2000, 4000, 8000, 16000, 32000}));
    EXPECT_LE(TotalWait(waits), 64000u) << "about a minute in all";
    writer.Release();
    EXPECT_EQ(Emblems(*extension, file.file), Emblem{"driftvale-uptodate"})
        << "a later lookup draws the emblem";
}

TEST_F(EmblemPluginTest, StoppingIsQuickAndLeavesNothingQueued)
{
    const std::string a = File("a/b.txt");
    auto extension = Start();
    FileRef file(a);
    Emblems(*extension, file.file);
    // A peer that never writes, and refreshes and a lookup still queued.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (g_home + "/.driftvale-ipc-socket").c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(silent, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    host::Extension::Request pending;
    extension->Update(file.file, pending);
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    extension.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ::close(silent);
    host::Drain(200ms);
    EXPECT_EQ(pending.completions, 0) << "the queued lookup was taken back";
}

TEST_F(EmblemPluginTest, TheRealDaemonsRefreshesReachTheFiles)
{
    // The daemon runs as a child of this process, so the user database
    // gives it this home folder too: it writes the file-status database
    // the extension reads and sends to the extension's socket.
    dvtest::SyncScenario scenario;
    const std::string folder = scenario.folder();
    db_->AddSession(db_->AddConnection(), folder, 1);
    auto extension = Start();
    FileRef file(folder + "/a.txt");
    Emblems(*extension, file.file);
    ResetTestFile(file.file);
    scenario.Write(dvtest::Side::Server, "/a.txt", "from the server");
    ASSERT_TRUE(scenario.Start());
    ASSERT_TRUE(scenario.Settle());
    EXPECT_TRUE(host::Iterate([&] { return TestFileInvalidations(file.file) > 0; }));
    EXPECT_EQ(Emblems(*extension, file.file), Emblem{"driftvale-uptodate"});
}

TEST_F(EmblemPluginTest, TheDebugMarkerTurnsTheLinesOn)
{
    EmblemHome::MakeFolders(g_home + "/.Driftvale/Driftvale.app/log_template");
    dvtest::WriteFile(g_home + "/.Driftvale/Driftvale.app/log_template/syncfolder_c.debug", "");
    auto extension = Start();
    const std::string line = "bind successfull for path = '" + g_home + "/.driftvale-ipc-socket'";
    EXPECT_TRUE(dvtest::WaitFor([&] { return CountSyslog(line, kSyslogInfo) == 1; }, 5s));
    struct stat st {};
    ASSERT_EQ(::lstat((g_home + "/.driftvale-ipc-socket").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

} // namespace
