/*
 * Runs a daemon and a test server in temporary folders, changes files on either side, waits until
 * both are quiet and compares the trees and the daemon's event database. Local changes are file
 * system calls, while server changes are journal lines mirrored in a cached tree, which later
 * steps consult. Settle drops that cache and ServerTree replaces it, because the daemon's uploads
 * change the server without passing through it. The daemon is run by the test client or by a
 * desktop client driver, and the methods choose by whether the driver exists. The server starts
 * first, since the daemon's set-up needs its port.
 */
#include "tests/support/sync-scenario.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <json/json.h>

#include "client/core/working-directory/working-directory.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "testclient/status-report.h"
#include "testclient/test-client.h"
#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/support/desktop-client-driver.h"
#include "tests/support/server-tree.h"
#include "tests/support/wait-for.h"
#include "tests/testserver/server-process.h"

namespace dvtest {

namespace {

using Clock = std::chrono::steady_clock;
using DriftvaleApplication::UniqueFd;

constexpr char kToken[] = "tok-5cenar10-5e55i0n";
// The account and share the desktop client's set-up links.
constexpr char kAccount[] = "alice";
constexpr char kAccountPassword[] = "pa55-w0rd";
constexpr char kShare[] = "scenario";
// The share quick setup pairs with ~/Driftvale.
constexpr char kQuickShare[] = "home";
constexpr int kPollMs = 200;
// Settle asks the daemon this often: each answer may end a scenario's wait.
constexpr int kSettlePollMs = 50;
// OverflowChangeQueue counts this text in the daemon's log, so it has to match what the daemon
// writes there.
constexpr char kOverflowLine[] = "Event queue overflow, rescan watch";
// A queue limit above this is no test machine's: no flood of that size.
constexpr long kMostQueuedEvents = 1 << 22;
// The daemon's log is rotated into this many numbered copies.
constexpr int kLogCopies = 50;

// The test server's first port is picked below the kernel's ephemeral
// range: while a scenario has stopped its server, any outgoing connection
// may be handed a port of that range, and the restart needs its own back.
constexpr int kPortTries = 20;

// With a range that begins at 32768 the floor is 16384 and the pick lies in 16384 to 32767. With
// one that begins at 2000 the floor is 1024 and the pick lies in 1024 to 1999. Returns 0 when
// nothing is left between the two.
int PortBelowEphemeralRange()
{
    // The system's default, unless the range's first number says otherwise.
    int low = 32768;
    if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%d", &low) != 1)
            low = 32768;
        std::fclose(range);
    }
    const int floor = std::max(1024, low - 16384);
    if (low <= floor)
        return 0;
    // Seeded once per process and then carried on, so that each further try draws a new number.
    static std::mt19937 random(std::random_device{}());
    return std::uniform_int_distribution<int>(floor, low - 1)(random);
}

int64_t WallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t NowSeconds()
{
    return WallMs() / 1000;
}

void Pause(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// "a/b" and "/a/b/" both become "/a/b".
std::string Normal(const std::string& path)
{
    std::string out = path.empty() || path[0] != '/' ? "/" + path : path;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// "/a/b" gives "/a", and both "/a" and "/" give "/", so a loop that climbs until "/" comes to an
// end.
std::string Parent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The character after the prefix must be a slash: "/docs/a" is below "/docs", but "/docs2" is not.
bool AtOrBelow(const std::string& path, const std::string& top)
{
    return path == top ||
           (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

// Makes what stands before each slash, so the last component is left alone: "/r/a/b" makes "/r"
// and "/r/a". With a slash at the end it makes "/r/a/b" too, which Mkdir uses. Folders that exist
// already are fine.
void MakeParents(const std::string& full)
{
    for (size_t at = full.find('/', 1); at != std::string::npos; at = full.find('/', at + 1)) {
        const std::string part = full.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            ADD_FAILURE() << "mkdir " << part << ": " << strerror(errno);
    }
}

// The callback of nftw in Remove. An entry already gone counts as removed, as the daemon may be at
// work in the same folder; -1 ends the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

// Copies the first limit bytes of from into a new file to.
bool CopyPrefix(const std::string& from, const std::string& to, uint64_t limit)
{
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!in || !out)
        return false;
    std::vector<char> buffer(1 << 20);
    uint64_t done = 0;
    while (done < limit) {
        // The request is capped at what is left of limit, so the last read cannot go past it. A
        // source shorter than limit is copied whole and the result is still true, which Truncate
        // relies on when it grows a file.
        const ssize_t n = ::read(in.get(), buffer.data(), std::min<uint64_t>(buffer.size(), limit - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // A short write counts as a failure, since the loop does not write the rest again.
        if (::write(out.get(), buffer.data(), static_cast<size_t>(n)) != n)
            return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

std::string JsonLine(const Json::Value& value)
{
    // Without indentation the value stays on one line, which the journal needs, as each of its
    // lines is one record.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

std::string DescribeEntry(const TreeEntry* e)
{
    if (!e)
        return "missing";
    if (e->is_dir)
        return "folder";
    std::ostringstream out;
    out << "file " << e->size << " bytes " << e->hash << (e->exec ? " +x" : "") << " mtime " << e->mtime;
    return out.str();
}

// The tail of a log, for a failure message.
std::string Tail(const std::string& text, size_t lines)
{
    if (text.empty())
        return text;
    // The newline that ends the text takes the first step back, hence lines + 1 steps. For
    // "a\nb\nc\n" and 2 lines, at goes from 6 to 5, 3 and 1, and the result is "b\nc\n".
    size_t at = text.size();
    for (size_t n = 0; n <= lines && at > 0; ++n)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

// Apart from the ports of the other suites and of parallel runs.
int FirstUiPort()
{
    // Each process has a block of 16 ports by its pid, split into four slots of 4. Process 12345
    // gets 30000 + 345 * 16 = 35520 on its first call and 35528 on its third; the fifth call
    // begins at the first slot again. The highest result is 45996.
    static int instance = 0;
    return 30000 + static_cast<int>(getpid() % 1000) * 16 + (instance++ % 4) * 4;
}

// Counts matches that do not overlap. The text looked for must not be empty, because the search
// goes on by its length.
size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Gives -1 for a file that is missing or empty and 0 for one without a number at its start; the
// caller turns both down.
long ReadNumber(const std::string& path)
{
    const std::string text = ReadFile(path);
    return text.empty() ? -1 : std::strtol(text.c_str(), nullptr, 10);
}

// Whether every thread of the process has stopped on a stop signal.
bool AllThreadsStopped(pid_t pid)
{
    // A process that is gone has no task folder and counts as not stopped. The result covers the
    // threads listed at this moment, so the caller asks again until it is true.
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir)
        return false;
    bool stopped = true;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        // "pid (name) S ...": the state follows the name's closing bracket.
        const std::string stat = ReadFile(tasks + "/" + e->d_name + "/stat");
        // Searched from the end because a thread's name may hold a bracket itself: in "12 (a) b) T
        // 1" the last one is followed by a space and the state.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T')
            stopped = false;
    }
    ::closedir(dir);
    return stopped;
}

} // namespace

const char* SideName(Side side)
{
    return side == Side::Local ? "local" : "server";
}

// Settles where the folders lie, makes them and writes the journal's first lines, but starts no
// process. The account and user lines have to be in the journal before any change, so they are
// written here, before a method can append to it.
SyncScenario::SyncScenario(ScenarioOptions options) : m_options(std::move(options)), m_root(m_options.base)
{
    m_folder = m_root / "Drift";
    m_home = m_root / "home";
    if (m_options.driver != ScenarioOptions::Driver::kTestClient) {
        // The daemon's session folders lie in the install root's data.
        m_ui = std::make_unique<DesktopClientDriver>(m_options.ui_env);
        // EventDbPath and SetBlackList build on m_home, so pointing it at the driver's data lets
        // them work the same way for either client.
        m_home = m_ui->root() / "data";
        if (m_options.driver == ScenarioOptions::Driver::kWindows)
            m_folder = m_ui->root().home() + "/Driftvale";
        if (m_options.session_id != 1 || !m_options.daemon_user.empty())
            ADD_FAILURE() << "the desktop client drives session 1 as the test's own user only";
    }
    m_server_dir = m_root / "server";
    // Quick setup makes its folder itself, in an empty root.
    const bool windows = m_options.driver == ScenarioOptions::Driver::kWindows;
    for (const std::string& dir : windows ? std::vector<std::string>{m_server_dir}
                                          : std::vector<std::string>{m_folder, m_home, m_server_dir})
        if (::mkdir(dir.c_str(), 0700) != 0)
            ADD_FAILURE() << "mkdir " << dir << ": " << strerror(errno);
    // The folders must exist by now, as HandOver changes their owner.
    if (!m_options.daemon_user.empty())
        HandOver(m_options.daemon_user);
    // The server is given this path when it starts, so the file is there, without rules, before
    // SetFaults is first called.
    WriteFile(m_server_dir + "/faults", "");
    // The user owns the share, as on a home folder: the access checks pass.
    Json::Value user;
    user["view_id"] = Json::UInt64(m_options.view_id);
    user["user"]["is_admin"] = true;
    user["user"]["uid"] = 1026;
    user["user"]["group"].append(100);
    std::string journal = JsonLine(user) + "\n";
    if (m_ui) {
        // The set-up wizard logs in with an account and picks the share.
        Json::Value account;
        account["account"]["name"] = kAccount;
        account["account"]["password"] = kAccountPassword;
        account["account"]["uid"] = 1026;
        account["account"]["gid"] = 100;
        account["account"]["is_admin"] = 1;
        Json::Value share;
        share["view_id"] = Json::UInt64(m_options.view_id);
        share["share"]["name"] = windows ? kQuickShare : kShare;
        share["share"]["privilege"][kAccount] = "read-write";
        share["share"]["is_mounted"] = 1;
        journal = JsonLine(account) + "\n" + JsonLine(share) + "\n" + journal;
    }
    WriteFile(JournalPath(), journal);
    // A fixed certificate, so that a restarted server keeps the pin.
    const TestCertificates& certs = TestCertificates::Get();
    m_cert = certs.selfCert();
    m_key = certs.selfKey();
}

// Gives the sync folder and the daemon's home to another user, whose ids StartServer and
// StartDaemon pass on. With an unknown name the ids keep their old values and the test fails.
// Changing the owner to someone else takes privileges an ordinary user lacks.
void SyncScenario::HandOver(const std::string& user)
{
    const struct passwd* pw = ::getpwnam(user.c_str());
    if (pw == nullptr) {
        ADD_FAILURE() << "no user " << user;
        return;
    }
    m_user_uid = pw->pw_uid;
    m_user_gid = pw->pw_gid;
    // The user passes through the scenario's folder to its own two; the
    // server's stays closed.
    if (::chmod(m_root.path().c_str(), 0711) != 0)
        ADD_FAILURE() << "chmod " << m_root.path() << ": " << strerror(errno);
    // Both folders were made with mode 0700, so the new owner is the one ordinary user who can
    // enter them.
    for (const std::string& dir : {m_folder, m_home})
        if (::chown(dir.c_str(), m_user_uid, m_user_gid) != 0)
            ADD_FAILURE() << "chown " << dir << " to " << user << ": " << strerror(errno);
}

// Takes things down in order: the daemon while its server still answers, then the driver once its
// logs are copied, then the server, and the folders last, when no process of the scenario writes
// there.
SyncScenario::~SyncScenario()
{
    if (HasClient() && DaemonRunning())
        StopDaemon();
    m_client.reset();
    const char* keep = std::getenv("DV_SCENARIO_KEEP");
    // The option keeps the folders whatever the outcome; the environment variable, when its value
    // begins with 1, keeps them only after a failure.
    const bool keeping = m_options.keep || (keep && *keep == '1' && ::testing::Test::HasFailure());
    // driftvale-ui's install root goes with its driver: its logs, the
    // daemon's among them, are kept with the scenario's folders.
    if (keeping && m_ui) {
        std::error_code ignored;
        std::filesystem::copy(m_ui->root() / "log", m_root / "log", std::filesystem::copy_options::recursive,
                              ignored);
    }
    m_ui.reset();
    m_server.reset();
    if (keeping) {
        // The body of a destructor runs before the members are destroyed, so the folders have
        // their new name by the time m_root goes.
        const std::string kept = m_root.path() + "-kept";
        if (::rename(m_root.path().c_str(), kept.c_str()) == 0)
            std::fprintf(stderr, "scenario folders kept in %s\n", kept.c_str());
    }
}

// Does nothing when a server is held already. The first start tries ports until one binds, and
// m_port then stays fixed for the scenario's life, because the clients were given it. A failure
// leaves m_server null.
bool SyncScenario::StartServer()
{
    if (m_server)
        return true;
    std::vector<std::string> args = {"--cert",        m_cert,
                                     "--key",         m_key,
                                     "--token",       kToken,
                                     "--store",       StorePath(),
                                     "--changes",     JournalPath(),
                                     "--request-log", RequestLogPath(),
                                     "--script",      m_server_dir + "/faults"};
    if (m_user_uid != static_cast<uid_t>(-1)) {
        args.push_back("--serve-uid");
        args.push_back(std::to_string(m_user_uid));
    }
    // The test's own arguments follow the standard ones; the port is added last, anew for each
    // try.
    args.insert(args.end(), m_options.server_args.begin(), m_options.server_args.end());
    // A restart binds the port the clients were given again.
    const bool restart = m_port != 0;
    for (int tries = 1;; ++tries) {
        std::vector<std::string> with_port = args;
        with_port.push_back("--port");
        with_port.push_back(std::to_string(restart ? m_port : PortBelowEphemeralRange()));
        m_server = std::make_unique<ServerProcess>(with_port);
        if (m_server->port() != 0)
            break;
        // The error text has to be read before the reset, which destroys the object that holds it.
        const std::string why = m_server->Stderr();
        m_server.reset();
        // Only a port in use is worth another try, and only on a first start, where a different
        // port will do. A restart gets one attempt, and other errors end the loop at once.
        if (restart || tries == kPortTries || why.find("Address already in use") == std::string::npos) {
            ADD_FAILURE() << "the test server did not start: " << why;
            return false;
        }
    }
    m_port = m_server->port();
    return true;
}

// With kill the process gets no chance to finish what it is doing, which lets a test play a crash;
// it is still waited for. The cached tree goes too, so the next ServerView starts the server again
// and reads a new manifest.
void SyncScenario::StopServer(bool kill)
{
    if (!m_server)
        return;
    if (kill) {
        ::kill(m_server->pid(), SIGKILL);
        m_server->Wait();
    } else {
        m_server->Stop();
    }
    m_server.reset();
    m_server_view.reset();
}

// A running server keeps the pair it was started with; the new one is used by the next
// StartServer, so stop the server first.
void SyncScenario::SetServerCertificate(const std::string& cert, const std::string& key)
{
    m_cert = cert;
    m_key = key;
}

// Makes the kernel drop change records: the daemon is stopped, the queue is filled past its limit,
// and while_full runs while nobody reads it. It then waits until the resumed daemon logs the
// overflow. It needs the test client, whose child process it can signal.
bool SyncScenario::OverflowChangeQueue(const std::function<void()>& while_full)
{
    if (!DaemonRunning()) {
        ADD_FAILURE() << "OverflowChangeQueue without a daemon";
        return false;
    }
    const long limit = ReadNumber("/proc/sys/fs/inotify/max_queued_events");
    if (limit <= 0 || limit > kMostQueuedEvents) {
        ADD_FAILURE() << "no usable inotify queue limit: " << limit;
        return false;
    }
    const std::string working = m_folder + "/" + kWorkingDirectoryName;
    // Setting the mode a folder already has still makes a change record, so these two can flood
    // the queue without altering anything that ExpectEqual compares.
    const std::string folders[] = {working, working + "/#QuilRecycle"};
    mode_t modes[2] = {};
    for (int i = 0; i < 2; ++i) {
        struct stat st {};
        if (::stat(folders[i].c_str(), &st) != 0) {
            ADD_FAILURE() << "stat " << folders[i] << ": " << strerror(errno);
            return false;
        }
        modes[i] = st.st_mode & 07777;
    }
    // Counted before the flood, as an earlier overflow may have left the same line; only a higher
    // count proves a new one.
    const size_t logged = Occurrences(DaemonLogText(), kOverflowLine);
    if (!m_client) {
        ADD_FAILURE() << "the queue overflow needs the daemon of the test client";
        return false;
    }
    DaemonChild& daemon = m_client->daemon();
    daemon.Signal(SIGSTOP);
    // The stop signal reaches the threads one by one, and a thread still running could empty the
    // queue as fast as it fills. Hence the wait for each of them, for 30 s at most.
    const Clock::time_point stop_by = Clock::now() + std::chrono::seconds(30);
    while (!AllThreadsStopped(daemon.pid()) && Clock::now() < stop_by)
        Pause(10);
    // Two folders in turn: the kernel folds a record into the one before
    // only when both are the same.
    for (long i = 0; i <= limit; ++i)
        ::chmod(folders[i % 2].c_str(), modes[i % 2]);
    // The queue is full by now, so the records of changes made here have no room, and the daemon
    // can learn of them only by looking again.
    if (while_full)
        while_full();
    daemon.Signal(SIGCONT);
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(m_options.settle_limit_ms);
    while (Clock::now() < until) {
        if (Occurrences(DaemonLogText(), kOverflowLine) > logged)
            return true;
        // A daemon that has ended will log nothing more, so the rest of the limit is not waited
        // out.
        if (!DaemonRunning())
            break;
        Pause(kPollMs);
    }
    ADD_FAILURE() << "the daemon logged no queue overflow\n" << Describe();
    return false;
}

bool SyncScenario::Start()
{
    return StartServer() && StartDaemon();
}

// Starts the daemon, or returns true when it runs already. A first start also links the account
// and sets up the session, while later ones reuse the pin. StartServer must have succeeded,
// because m_port is handed on here. On failure the end of the daemon's log goes into the message.
bool SyncScenario::StartDaemon(std::optional<bool> sync_mode)
{
    if (m_ui) {
        if (DaemonRunning())
            return true;
        std::string error;
        int r = 0;
        if (m_options.driver == ScenarioOptions::Driver::kWindows && !m_journey_done) {
            r = m_ui->Journey(m_port, kAccount, kAccountPassword, m_options.shots, m_options.journey_progress,
                              error);
            // Set on success alone, so that a journey that failed is gone through again at the
            // next call.
            m_journey_done = r == 0;
        } else {
            // An empty pin marks a client that is not linked yet. Link receives m_pin along with
            // the account and share, and starts that find it filled go straight to Start.
            if (m_pin.empty() && m_options.driver == ScenarioOptions::Driver::kDesktopClient)
                r = m_ui->Link(m_port, kAccount, kAccountPassword, kShare, m_folder, m_pin, error);
            if (r == 0)
                r = m_ui->Start(error);
        }
        if (r != 0) {
            ADD_FAILURE() << "the desktop client did not start: " << error << "\n"
                          << Tail(ReadFile(DaemonLog()), 30);
            return false;
        }
        return true;
    }
    if (m_client && DaemonRunning())
        return true;
    // A client whose daemon has ended is dropped here, before a new one takes over the same home.
    m_client.reset();
    TestClientSettings settings;
    settings.daemon_path = DV_DAEMON_PATH;
    settings.home = m_home;
    settings.first_ui_port = FirstUiPort();
    settings.worker_count = m_options.workers;
    settings.server_port = m_port;
    settings.token = kToken;
    settings.pin = m_pin;
    settings.user_uid = m_user_uid;
    settings.user_gid = m_user_gid;
    settings.log_level = m_options.log_level;
    // The faults travel in the daemon's environment, so a change of them shows only after the next
    // start.
    if (!m_local_faults.empty())
        settings.daemon_env = {"DV_TEST_LOCAL_FAULTS=" + m_local_faults};
    m_client = std::make_unique<TestClient>(settings);
    SessionSettings session;
    session.session_id = m_options.session_id;
    session.view_id = m_options.view_id;
    session.sync_folder = m_folder;
    session.sync_mode = sync_mode;
    std::string error;
    // Each step needs the one before: the daemon must run before it can be linked, and be linked
    // before it takes a session. The first error skips the rest and is the one reported.
    int r = m_client->Start(error);
    if (r == 0)
        r = m_client->Link(error);
    if (r == 0)
        r = m_client->AddSession(session, error);
    if (r != 0) {
        ADD_FAILURE() << "the daemon did not start (" << r << "): " << error << "\n"
                      << Tail(ReadFile(DaemonLog()), 30);
        return false;
    }
    // The signature seen at the first link is remembered and given to later clients, so they
    // expect the certificate the scenario began with.
    if (m_pin.empty())
        m_pin = m_client->signature();
    return true;
}

// Returns the status of the client that was stopped, or -1 when there is none. The test client is
// dropped as well, so StartDaemon builds a new one.
int SyncScenario::StopDaemon()
{
    if (m_ui)
        return m_ui->Stop();
    if (!m_client)
        return -1;
    const int status = m_client->Stop();
    m_client.reset();
    return status;
}

void SyncScenario::KillDaemon()
{
    if (m_ui) {
        m_ui->Kill();
        return;
    }
    if (!m_client)
        return;
    m_client->daemon().Signal(SIGKILL);
    // The killed process is waited for, up to 30 s, before its client goes, so that a restart does
    // not meet the old daemon still holding its files.
    m_client->daemon().Wait(30000);
    m_client.reset();
}

// The client object may outlast its daemon, for instance after a crash, so having one is not
// enough.
bool SyncScenario::DaemonRunning() const
{
    if (m_ui)
        return m_ui->Running();
    return m_client && m_client->daemon().Running();
}

std::string SyncScenario::EventDbPath() const
{
    return m_home + "/session/" + std::to_string(m_options.session_id) + "/db/event-db.sqlite";
}

std::string SyncScenario::DaemonLog() const
{
    return m_ui ? m_ui->DaemonLog() : m_home + "/daemon.log";
}

CommandResult SyncScenario::DaemonCommand(const PObject& request, PObject& reply)
{
    if (m_ui)
        return m_ui->Command(request, reply);
    return m_client ? m_client->Command(request, reply) : CommandResult::kNotSent;
}

int SyncScenario::DaemonStatus(PObject& reply)
{
    // Cleared first, so that an answer from an earlier call cannot be taken for this one's.
    reply = PObject();
    return DaemonCommand(ActionRequest("get_status"), reply) == CommandResult::kReplied ? 0 : -1;
}

std::string SyncScenario::DaemonLogText() const
{
    // Reads the copies from _49 down to _0 and then the live log, passing over those that do not
    // exist. A count over the live log alone could fall when a rotation moves lines out of it, and
    // OverflowChangeQueue would then miss the new line.
    std::string text;
    for (int copy = kLogCopies - 1; copy >= 0; --copy) {
        const std::string path = DaemonLog() + "_" + std::to_string(copy);
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            text += ReadFile(path);
    }
    return text + ReadFile(DaemonLog());
}

std::string SyncScenario::Local(const std::string& path) const
{
    return m_folder + Normal(path);
}

// ---------------------------------------------------------------- mutations

void SyncScenario::Write(Side side, const std::string& path, const std::string& bytes)
{
    if (side == Side::Local) {
        const std::string full = Local(path);
        MakeParents(full);
        WriteFile(full, bytes);
        return;
    }
    // Each content gets a file of its own that is not written again: the journal line names it for
    // the server to read later, and m_blobs may lead later steps back to it.
    const std::string blob = NewBlob();
    WriteFile(blob, bytes);
    ServerFile(Normal(path), blob, nullptr, nullptr);
}

// On the server side the source is named in the journal and not copied, so it must stay in place
// and unchanged for as long as the scenario uses that content.
void SyncScenario::WriteFrom(Side side, const std::string& path, const std::string& source)
{
    if (side == Side::Local) {
        const std::string full = Local(path);
        MakeParents(full);
        if (!CopyPrefix(source, full, UINT64_MAX))
            ADD_FAILURE() << "cannot copy " << source << " to " << full;
        return;
    }
    ServerFile(Normal(path), source, nullptr, nullptr);
}

void SyncScenario::MoveIn(const std::string& path, const std::string& source)
{
    // The copy is made outside the sync folder and then renamed, so the daemon sees the file
    // arrive whole in one step and not grow. A rename works only within one file system.
    const std::string staged = m_root / "staged";
    const std::string full = Local(path);
    MakeParents(full);
    if (!CopyPrefix(source, staged, UINT64_MAX) || ::rename(staged.c_str(), full.c_str()) != 0)
        ADD_FAILURE() << "cannot move " << source << " in to " << full;
}

void SyncScenario::Append(Side side, const std::string& path, const std::string& bytes)
{
    if (side == Side::Local) {
        AppendFile(Local(path), bytes);
        return;
    }
    // A journal change carries whole content, so the old bytes are read back and written again
    // with the new ones. A path the server lacks yields no bytes and ends up holding just the new
    // ones.
    Write(side, path, ServerBytes(path) + bytes);
}

// Sets the exact size on either side, making the file when it is missing and filling with zero
// bytes when it grows.
void SyncScenario::Truncate(Side side, const std::string& path, uint64_t size)
{
    if (side == Side::Local) {
        const std::string full = Local(path);
        MakeParents(full);
        UniqueFd fd(::open(full.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
            ADD_FAILURE() << "truncate " << full << ": " << strerror(errno);
        return;
    }
    const std::string p = Normal(path);
    const std::string blob = NewBlob();
    Tree& view = ServerView();
    const auto it = view.find(p);
    if (it != view.end() && !it->second.is_dir) {
        // Copies size bytes at most, and the truncate below adds what is missing. A 10-byte file
        // set to 4 has 4 bytes copied; set to 25 it has 10 copied and 15 zero bytes added.
        if (!CopyPrefix(ServerContentFile(it->second), blob, size))
            ADD_FAILURE() << "cannot read the server's content of " << p;
    } else {
        WriteFile(blob, "");
    }
    if (::truncate(blob.c_str(), static_cast<off_t>(size)) != 0)
        ADD_FAILURE() << "truncate " << blob << ": " << strerror(errno);
    ServerFile(p, blob, nullptr, nullptr);
}

void SyncScenario::SetExec(Side side, const std::string& path, bool exec)
{
    if (side == Side::Local) {
        struct stat st {};
        const std::string full = Local(path);
        // All three execute bits change together: 0644 becomes 0755 and 0755 becomes 0644.
        if (::stat(full.c_str(), &st) != 0 ||
            ::chmod(full.c_str(), exec ? (st.st_mode | 0111) : (st.st_mode & ~0111)) != 0)
            ADD_FAILURE() << "chmod " << full << ": " << strerror(errno);
        return;
    }
    const std::string p = Normal(path);
    const Tree& view = ServerView();
    const auto it = view.find(p);
    if (it == view.end() || it->second.is_dir) {
        ADD_FAILURE() << "the server has no file " << p;
        return;
    }
    // The same content is sent again with the new flag. The null mtime makes ServerFile use the
    // current time, so the file's time moves as well.
    ServerFile(p, ServerContentFile(it->second), &exec, nullptr);
}

// Locally a link's own time is set, not its target's. On the server the item is written again with
// the new time; a null exec keeps the flag the file has.
void SyncScenario::SetMtime(Side side, const std::string& path, int64_t mtime)
{
    if (side == Side::Local) {
        const std::string full = Local(path);
        const timeval times[2] = {{mtime, 0}, {mtime, 0}};
        if (::lutimes(full.c_str(), times) != 0)
            ADD_FAILURE() << "utimes " << full << ": " << strerror(errno);
        return;
    }
    const std::string p = Normal(path);
    const Tree& view = ServerView();
    const auto it = view.find(p);
    if (it == view.end()) {
        ADD_FAILURE() << "the server has no " << p;
        return;
    }
    if (it->second.is_dir)
        ServerFolder(p, mtime);
    else
        ServerFile(p, ServerContentFile(it->second), nullptr, &mtime);
}

void SyncScenario::Rename(Side side, const std::string& from, const std::string& to)
{
    if (side == Side::Local) {
        const std::string target = Local(to);
        MakeParents(target);
        if (::rename(Local(from).c_str(), target.c_str()) != 0)
            ADD_FAILURE() << "rename " << from << " to " << to << ": " << strerror(errno);
        return;
    }
    const std::string f = Normal(from);
    const std::string t = Normal(to);
    // The server reports a move as the items at their new paths and the
    // old paths removed.
    const Tree view = ServerView();
    if (!view.count(f)) {
        ADD_FAILURE() << "the server has no " << f;
        return;
    }
    // Walks a copy, since ServerFolder and ServerFile add the new paths to the cached tree
    // meanwhile. The map's order puts a folder before its content, so each folder keeps its own
    // mtime and is not first made as a missing parent.
    for (const auto& [path, entry] : view) {
        if (!AtOrBelow(path, f))
            continue;
        // Moving "/docs" to "/old" turns "/docs/a.txt" into "/old/a.txt", and "/docs" itself,
        // whose rest is empty, into "/old".
        const std::string moved = t + path.substr(f.size());
        if (entry.is_dir) {
            ServerFolder(moved, entry.mtime);
        } else {
            // Both are passed on explicitly; with null the flag would come from a file already at
            // the new path, and the time would be now.
            bool exec = entry.exec;
            int64_t mtime = entry.mtime;
            ServerFile(moved, ServerContentFile(entry), &exec, &mtime);
        }
    }
    ServerRemoveTree(f);
}

void SyncScenario::Remove(Side side, const std::string& path)
{
    if (side == Side::Local) {
        const std::string full = Local(path);
        // The depth flag visits content before its folder, which must be empty to be removed. The
        // physical flag removes links themselves and leaves their targets alone.
        if (::nftw(full.c_str(), RemoveEntry, 64, FTW_DEPTH | FTW_PHYS) != 0)
            ADD_FAILURE() << "remove " << full << ": " << strerror(errno);
        return;
    }
    ServerRemoveTree(Normal(path));
}

void SyncScenario::Mkdir(Side side, const std::string& path)
{
    if (side == Side::Local) {
        const std::string full = Local(path);
        // The added slash makes MakeParents create the last component too. An existing folder is
        // no error.
        MakeParents(full + "/");
        return;
    }
    ServerFolder(Normal(path), NowSeconds());
}

// The step's arg is the content for a write or an append and the target path for a rename; size
// counts for a truncate alone.
void SyncScenario::Apply(const Step& step)
{
    switch (step.op) {
    case Op::kWrite:
        return Write(step.side, step.path, step.arg);
    case Op::kAppend:
        return Append(step.side, step.path, step.arg);
    case Op::kTruncate:
        return Truncate(step.side, step.path, step.size);
    case Op::kExec:
        return SetExec(step.side, step.path, true);
    case Op::kNoExec:
        return SetExec(step.side, step.path, false);
    case Op::kRename:
        return Rename(step.side, step.path, step.arg);
    case Op::kRemove:
        return Remove(step.side, step.path);
    case Op::kMkdir:
        return Mkdir(step.side, step.path);
    }
}

void SyncScenario::Apply(const std::vector<Step>& steps)
{
    for (const Step& step : steps)
        Apply(step);
}

// ------------------------------------------------------ the server's journal

void SyncScenario::AppendJournal(const std::string& json_line)
{
    AppendFile(JournalPath(), json_line + "\n");
}

// Climbs to the nearest folder the server has, then makes the missing ones from the top down. For
// "/a/b/c.txt" on an empty server it collects "/a/b" and "/a" and makes "/a" first. ServerFolder
// calls back here, but by then the parent exists and the climb ends at once.
void SyncScenario::ServerParents(const std::string& path)
{
    Tree& view = ServerView();
    std::vector<std::string> missing;
    for (std::string p = Parent(path); p != "/"; p = Parent(p)) {
        const auto it = view.find(p);
        if (it != view.end() && it->second.is_dir)
            break;
        missing.push_back(p);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        ServerFolder(*it, NowSeconds());
}

// Writes the journal line and the cached entry together, so that later steps see the folder
// without a new manifest. The cached sync_id stays 0, as only the server gives one out; ServerTree
// brings the real value.
void SyncScenario::ServerFolder(const std::string& path, int64_t mtime)
{
    ServerParents(path);
    Json::Value line;
    line["view_id"] = Json::UInt64(m_options.view_id);
    Json::Value& change = line["change"];
    change["path"] = path;
    change["is_dir"] = true;
    change["mtime"]["mtime"] = Json::Int64(mtime);
    AppendJournal(JsonLine(line));
    TreeEntry entry;
    entry.is_dir = true;
    entry.mtime = mtime;
    ServerView()[path] = entry;
}

// A null exec keeps the flag of the file it replaces, or false for a new one, and a null mtime
// means now. The content file is named in the journal, not copied, so it has to outlive the call.
void SyncScenario::ServerFile(const std::string& path, const std::string& content_file, const bool* exec,
                              const int64_t* mtime)
{
    ServerParents(path);
    Tree& view = ServerView();
    TreeEntry entry;
    const auto old = view.find(path);
    if (old != view.end() && !old->second.is_dir)
        entry.exec = old->second.exec;
    if (exec)
        entry.exec = *exec;
    entry.mtime = mtime ? *mtime : NowSeconds();
    entry.hash = Md4OfFile(content_file, &entry.size);
    // An empty hash means the file could not be read. No line for it is written then, though its
    // missing parents were already made.
    if (entry.hash.empty()) {
        ADD_FAILURE() << "cannot read " << content_file;
        return;
    }
    // Lets ServerContentFile find these bytes by hash without waiting for the server to store
    // them. The first file of a given content stays the one on record.
    if (!m_blobs.count(entry.hash))
        m_blobs[entry.hash] = content_file;
    Json::Value line;
    line["view_id"] = Json::UInt64(m_options.view_id);
    Json::Value& change = line["change"];
    change["path"] = path;
    change["content_file"] = content_file;
    change["exec_bit"]["exec_bit"] = entry.exec ? 1 : 0;
    change["mtime"]["mtime"] = Json::Int64(entry.mtime);
    AppendJournal(JsonLine(line));
    view[path] = entry;
}

void SyncScenario::ServerRemoveTree(const std::string& path)
{
    Tree& view = ServerView();
    // The paths are gathered first, because erasing from the map while walking it would break the
    // loop.
    std::vector<std::string> doomed;
    for (const auto& [p, entry] : view)
        if (AtOrBelow(p, path))
            doomed.push_back(p);
    // Removing something the server does not have is taken for a mistake in the scenario and fails
    // the test.
    if (doomed.empty()) {
        ADD_FAILURE() << "the server has no " << path;
        return;
    }
    // Deepest first, as a removal of the folder's content.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
        Json::Value line;
        line["view_id"] = Json::UInt64(m_options.view_id);
        Json::Value& change = line["change"];
        change["path"] = *it;
        // The kind has to be read before the erase below; afterwards the lookup would insert an
        // empty entry.
        change["is_dir"] = view[*it].is_dir;
        change["is_removed"] = true;
        AppendJournal(JsonLine(line));
        view.erase(*it);
    }
}

Tree& SyncScenario::ServerView()
{
    // Changes written before Start need the server's tree too.
    if (!m_server)
        StartServer();
    // Read once and then kept in step by the journal methods. The reference handed out is good
    // until Settle, ServerTree or StopServer drops the tree. When the manifest cannot be read the
    // test fails, but the caller still gets a tree, holding as much as was read.
    if (!m_server_view) {
        m_server_view = std::make_unique<Tree>();
        std::string error;
        if (!ReadManifest(*m_server_view, error))
            ADD_FAILURE() << error;
    }
    return *m_server_view;
}

// Content the scenario wrote is found in its own file; other content, such as the daemon's
// uploads, lies in the server's store under its hash.
std::string SyncScenario::ServerContentFile(const TreeEntry& entry) const
{
    const auto it = m_blobs.find(entry.hash);
    return it != m_blobs.end() ? it->second : StoredContentPath(StorePath(), entry);
}

std::string SyncScenario::NewBlob()
{
    const std::string dir = m_server_dir + "/blobs";
    ::mkdir(dir.c_str(), 0700);
    // The number goes up with each call, so no name is used twice in a scenario. From the second
    // call on the folder exists and the mkdir changes nothing.
    return dir + "/" + std::to_string(m_next_blob++);
}

// Uses a new file name for each call, because ReadServerManifest waits for the file to appear and
// an old one would pass for the answer.
bool SyncScenario::ReadManifest(Tree& tree, std::string& error, uint64_t* newest)
{
    const std::string path = m_server_dir + "/manifest-" + std::to_string(m_next_manifest++);
    // A stopped server would answer no request, and the wait would use up the whole limit, so this
    // fails at once.
    if (!m_server) {
        error = "the server wrote no manifest to " + path + " (it is stopped)";
        return false;
    }
    return ReadServerManifest(JournalPath(), path, m_options.view_id, m_options.settle_limit_ms, tree, error,
                              newest);
}

// ----------------------------------------------------------------- reading

Tree SyncScenario::LocalTree() const
{
    return ReadLocalTree(m_folder);
}

// Asks the server afresh instead of trusting the cache, and makes the answer the new cache. It
// does not start a stopped server, unlike ServerView: the test then fails and the tree is empty.
Tree SyncScenario::ServerTree()
{
    Tree tree;
    std::string error;
    if (!ReadManifest(tree, error))
        ADD_FAILURE() << error;
    m_server_view = std::make_unique<Tree>(tree);
    return tree;
}

bool SyncScenario::WaitForServer(const std::function<bool(const Tree&)>& done)
{
    // Besides the caller's condition, both sides must list equally many paths, which holds off
    // success while entries are still on their way. Only the counts are compared here; ExpectEqual
    // compares the content. The trees are read anew every half second for up to two minutes.
    if (WaitFor([&] { return done(ServerTree()) && LocalTree().size() == ServerTree().size(); },
                std::chrono::minutes(2), std::chrono::milliseconds(500)))
        return true;
    std::string paths;
    for (const auto& [side, tree] : {std::pair{"local", LocalTree()}, std::pair{"server", ServerTree()}}) {
        paths += std::string(side) + ":";
        for (const auto& item : tree)
            paths += " " + item.first;
        paths += "\n";
    }
    ADD_FAILURE() << "the server's tree did not come out as expected\n" << paths << Describe();
    return false;
}

std::string SyncScenario::LocalBytes(const std::string& path) const
{
    return ReadFile(Local(path));
}

// Gives an empty string for a missing path or a folder, which looks the same as an empty file.
std::string SyncScenario::ServerBytes(const std::string& path)
{
    const Tree& view = ServerView();
    const auto it = view.find(Normal(path));
    if (it == view.end() || it->second.is_dir)
        return "";
    return ReadFile(ServerContentFile(it->second));
}

std::vector<LoggedRequest> SyncScenario::Requests() const
{
    std::vector<LoggedRequest> out;
    std::istringstream in(ReadFile(RequestLogPath()));
    std::string line;
    while (std::getline(in, line)) {
        // Finds " key=" with its leading space, so a longer key with the same ending does not
        // match. In "tls name=pull ms=12" the name ends at the next space, giving "pull"; for the
        // last field no space is found, and the rest of the line, "12", is the value.
        const auto field = [&line](const char* key) {
            const std::string k = std::string(" ") + key + "=";
            const size_t at = line.find(k);
            if (at == std::string::npos)
                return std::string();
            const size_t from = at + k.size();
            return line.substr(from, line.find(' ', from) - from);
        };
        // "sent conn=N of=NAME sent_bytes=B" follows a download's request
        // once its answer went out.
        if (line.compare(0, 5, "sent ") == 0) {
            const uint64_t conn = std::strtoull(field("conn").c_str(), nullptr, 10);
            const std::string of = field("of");
            // Searched from the newest back, because one connection may send the same request more
            // than once, and the bytes belong to the latest.
            for (auto it = out.rbegin(); it != out.rend(); ++it) {
                if (it->conn == conn && it->name == of) {
                    it->sent_bytes += std::strtoull(field("sent_bytes").c_str(), nullptr, 10);
                    break;
                }
            }
            continue;
        }
        LoggedRequest r;
        r.line = line;
        r.tls = line.compare(0, 4, "tls ") == 0;
        r.name = field("name");
        r.conn = std::strtoull(field("conn").c_str(), nullptr, 10);
        r.ms = std::strtoll(field("ms").c_str(), nullptr, 10);
        // Binaries show as {offset: O, length: N, path: "..."}.
        for (size_t at = line.find("{offset: "); at != std::string::npos;
             at = line.find("{offset: ", at + 1)) {
            const size_t len = line.find("length: ", at);
            // The 8 skips "length: " itself, and the number ends at the comma. A line with lengths
            // 4096 and 100 adds up to 4196.
            if (len != std::string::npos)
                r.content_bytes += std::strtoull(line.c_str() + len + 8, nullptr, 10);
        }
        out.push_back(std::move(r));
    }
    return out;
}

// The index from counts all requests, not just those of this name, so a test can note
// Requests().size() and later ask what came after it.
std::vector<LoggedRequest> SyncScenario::Requests(const std::string& name, size_t from) const
{
    std::vector<LoggedRequest> found;
    const std::vector<LoggedRequest> all = Requests();
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].name == name)
            found.push_back(all[i]);
    return found;
}

void SyncScenario::SetFaults(const std::vector<std::string>& rules)
{
    // The rules given replace the earlier ones altogether; an empty list ends the faults.
    std::string text;
    for (const std::string& rule : rules)
        text += rule + "\n";
    // Replaced whole, so the server never reads half a script.
    const std::string temp = m_server_dir + "/faults.new";
    WriteFile(temp, text);
    if (::rename(temp.c_str(), (m_server_dir + "/faults").c_str()) != 0)
        ADD_FAILURE() << "cannot replace the fault script: " << strerror(errno);
}

// Writes the session's filter and has the daemon read it again. The file must be in place before
// the request goes out, or the daemon would reload the old rules. Without a client the file alone
// is written. A reply that holds an error counts as a failure, too.
bool SyncScenario::SetBlackList(const std::string& filter_text)
{
    const std::string path =
        m_home + "/session/" + std::to_string(m_options.session_id) + "/conf/blacklist.filter";
    if (WriteFileDurably(path, filter_text.empty() ? kEmptyFilter : filter_text, 0600) != 0) {
        ADD_FAILURE() << "cannot write " << path;
        return false;
    }
    if (!HasClient())
        return true;
    PObject request;
    request["action"] = "reload_session";
    request["session_id"] = m_options.session_id;
    request["do_reload_filter"] = true;
    PObject reply;
    if (DaemonCommand(request, reply) != CommandResult::kReplied || reply.hasMember("error")) {
        ADD_FAILURE() << "reload_session failed: " << reply.toString().str();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- settling

bool SyncScenario::Settle()
{
    return Settle(m_options.settle_limit_ms);
}

bool SyncScenario::Settle(int limit_ms)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    if (!HasClient()) {
        ADD_FAILURE() << "Settle without a daemon";
        return false;
    }
    // The daemon may have uploaded since the cache was filled, so the next server step has to read
    // the tree anew.
    m_server_view.reset();
    Clock::time_point shown;
    std::string pending = "no status read";
    while (Clock::now() < deadline) {
        PObject status;
        if (DaemonStatus(status) != 0) {
            ADD_FAILURE() << "the daemon does not answer get_status\n" << Tail(ReadFile(DaemonLog()), 40);
            return false;
        }
        m_last_status = DescribeStatus(status);
        // The first time counts as long past, so progress is reported in the first round and then
        // once a second at most, though the daemon is asked far more often.
        if (m_options.progress && Clock::now() - shown >= std::chrono::seconds(1)) {
            shown = Clock::now();
            m_options.progress(m_last_status);
        }
        pending = Pending(status);
        if (pending.empty())
            return true;
        Pause(kSettlePollMs);
    }
    ADD_FAILURE() << "not settled after " << limit_ms << " ms: " << pending << "\n" << Describe();
    return false;
}

// Returns what is still open, or an empty string when both sides are quiet. The daemon's own word
// is checked first, which spares the server a manifest each round while work goes on. It is not
// enough alone, because a daemon that has not yet heard of the latest change looks idle too.
std::string SyncScenario::Pending(const PObject& status)
{
    if (!IsSettled(status))
        return "the daemon is still at work (its status below)";
    // A stopped server has nothing more to give.
    if (!m_server)
        return "";
    // Written after every journal line so far: the server applied them all.
    Tree tree;
    std::string error;
    uint64_t newest = 0;
    if (!ReadManifest(tree, error, &newest))
        return error;
    // A database that cannot be read counts as nothing pulled. With 41 recorded and the server at
    // 42 the wait goes on; it ends once 42 is recorded. A server without any sync id has 0 and
    // needs no record.
    uint64_t recorded = 0;
    if (ReadRecordedSyncId(EventDbPath(), recorded) != 0)
        recorded = 0;
    if (recorded < newest)
        return "the daemon recorded sync id " + std::to_string(recorded) + " as pulled, the server is at " +
               std::to_string(newest);
    return "";
}

std::string SyncScenario::Describe() const
{
    std::string out = "status: " + m_last_status + "\n";
    const std::vector<LoggedRequest> requests = Requests();
    out += "last requests:\n";
    // Shows the last eight at most: of 20 requests those at 12 to 19. Each is cut to 300
    // characters to keep the message readable.
    for (size_t i = requests.size() > 8 ? requests.size() - 8 : 0; i < requests.size(); ++i)
        out += "  " + requests[i].line.substr(0, 300) + "\n";
    out += "daemon log (" + DaemonLog() + "):\n" + Tail(ReadFile(DaemonLog()), 40);
    return out;
}

// --------------------------------------------------------------- comparing

namespace {

// The part of an event_table row that ExpectEqual holds against the server's entry. It has no
// mtime, so times are compared between the trees alone.
struct EventRow {
    bool is_dir = false;
    uint64_t size = 0;
    std::string hash;
    bool exec = false;
    uint64_t sync_id = 0;
};

} // namespace

// Returns 0 with the id, or -1 with sync_id untouched when the database, its table or the row is
// missing. A null value reads as 0.
int SyncScenario::ReadRecordedSyncId(const std::string& path, uint64_t& sync_id)
{
    sqlite3* raw = nullptr;
    const int r = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Taken over before the result is checked, because SQLite may hand out a handle that needs
    // closing even when the open failed.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    if (r != SQLITE_OK)
        return -1;
    // The daemon may hold a lock on the same file; SQLite then keeps trying for up to 10 s before
    // it reports the database as busy.
    sqlite3_busy_timeout(db.get(), 10000);
    sqlite3_stmt* raw_stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(), "SELECT value FROM config_table WHERE key = 'sync_id'", -1, &raw_stmt,
                           nullptr) != SQLITE_OK)
        return -1;
    // Declared after db and so destroyed before it: SQLite refuses to close a connection that
    // still has an open statement.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw_stmt, sqlite3_finalize);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW)
        return -1;
    const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
    sync_id = text ? std::strtoull(reinterpret_cast<const char*>(text), nullptr, 10) : 0;
    return 0;
}

std::vector<std::string> SyncScenario::UploadsInFlight(std::string* error) const
{
    std::vector<std::string> paths;
    const std::string path = EventDbPath();
    sqlite3* raw = nullptr;
    const int r = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_stmt* raw_stmt = nullptr;
    if (r == SQLITE_OK) {
        sqlite3_busy_timeout(db.get(), 10000);
        sqlite3_prepare_v2(db.get(), "SELECT path FROM upload_table ORDER BY path", -1, &raw_stmt, nullptr);
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw_stmt, sqlite3_finalize);
    // One check covers both failures, as the statement stays null when the open or the prepare
    // fails. An empty list alone does not tell an error from no uploads; a caller who cares passes
    // error.
    if (!stmt) {
        if (error)
            *error = "cannot read the uploads in flight of " + path + ": " +
                     (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(r));
        return paths;
    }
    while (sqlite3_step(stmt.get()) == SQLITE_ROW)
        paths.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)));
    return paths;
}

namespace {

// Reads the rows the daemon marks as existing, keyed by path so they line up with a Tree. The root
// is left out, as it is there. On failure rows may hold part of the table, so the result must be
// checked first.
bool ReadEventRows(const std::string& path, std::map<std::string, EventRow>& rows, std::string& error)
{
    sqlite3* raw = nullptr;
    const int r = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    if (r != SQLITE_OK) {
        error = "cannot open " + path + ": " + sqlite3_errstr(r);
        return false;
    }
    sqlite3_busy_timeout(db.get(), 10000);
    sqlite3_stmt* raw_stmt = nullptr;
    if (sqlite3_prepare_v2(db.get(),
                           "SELECT path, fileType, fileSize, fileCheckSum, execBit, syncID "
                           "FROM event_table WHERE isExist = 1",
                           -1, &raw_stmt, nullptr) != SQLITE_OK) {
        error = std::string("event_table: ") + sqlite3_errmsg(db.get());
        return false;
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw_stmt, sqlite3_finalize);
    int step = 0;
    while ((step = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        const auto text = [&](int col) {
            const unsigned char* t = sqlite3_column_text(stmt.get(), col);
            return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
        };
        const std::string p = text(0);
        if (p.empty() || p == "/")
            continue;
        EventRow row;
        row.is_dir = sqlite3_column_int(stmt.get(), 1) == 1;
        row.size = static_cast<uint64_t>(sqlite3_column_int64(stmt.get(), 2));
        row.hash = text(3);
        row.exec = sqlite3_column_int(stmt.get(), 4) != 0;
        row.sync_id = static_cast<uint64_t>(sqlite3_column_int64(stmt.get(), 5));
        rows[p] = row;
    }
    // The loop ends on an error as well as at the last row; only SQLITE_DONE says the table was
    // read to its end.
    if (step != SQLITE_DONE) {
        error = std::string("event_table: ") + sqlite3_errmsg(db.get());
        return false;
    }
    return true;
}

} // namespace

// Compares the local tree with a fresh server tree and, when asked, the event rows with the server
// tree. Differences are gathered first and reported together. Call it after Settle, since work
// under way shows up as a difference.
bool SyncScenario::ExpectEqual(const CompareOptions& options)
{
    const Tree local = LocalTree();
    const Tree server = ServerTree();
    std::vector<std::string> diffs;
    // The paths of both sides, each once, so that one found on a single side is checked too and
    // reported as missing on the other.
    std::map<std::string, bool> paths;
    for (const auto& item : local)
        paths[item.first] = true;
    for (const auto& item : server)
        paths[item.first] = true;
    const auto excluded = [&options](const std::string& p) {
        // An excluded path takes everything below it along: "docs" leaves out "/docs" and
        // "/docs/a.txt", but not "/docs2".
        for (const std::string& top : options.exclude)
            if (AtOrBelow(p, Normal(top)))
                return true;
        return false;
    };
    for (const auto& item : paths) {
        const std::string& p = item.first;
        if (excluded(p))
            continue;
        const auto l = local.find(p);
        const auto s = server.find(p);
        const TreeEntry* le = l == local.end() ? nullptr : &l->second;
        const TreeEntry* se = s == server.end() ? nullptr : &s->second;
        // Folders need only exist on both sides. Files must also agree in size, hash and execute
        // bit, and in mtime when the options ask for it.
        bool same = le && se && le->is_dir == se->is_dir;
        if (same && !le->is_dir)
            same = le->size == se->size && le->hash == se->hash && le->exec == se->exec &&
                   (!options.mtimes || le->mtime == se->mtime);
        if (!same)
            diffs.push_back(p + ": local " + DescribeEntry(le) + ", server " + DescribeEntry(se));
    }
    if (options.event_rows) {
        std::map<std::string, EventRow> rows;
        std::string error;
        if (!ReadEventRows(EventDbPath(), rows, error)) {
            diffs.push_back(error);
        } else {
            for (const auto& [p, entry] : server) {
                if (excluded(p))
                    continue;
                const auto it = rows.find(p);
                if (it == rows.end()) {
                    diffs.push_back(p + ": no event row");
                    continue;
                }
                const EventRow& row = it->second;
                // For a folder only its kind has to match. A file's row must also carry the
                // server's sync id, so a row left at an older change is reported even when the
                // content is the same.
                if (row.is_dir != entry.is_dir ||
                    (!entry.is_dir && (row.size != entry.size || row.hash != entry.hash ||
                                       row.exec != entry.exec || row.sync_id != entry.sync_id))) {
                    std::ostringstream out;
                    out << p << ": event row " << (row.is_dir ? "folder" : "file") << " " << row.size << " "
                        << row.hash << (row.exec ? " +x" : "") << " sync id " << row.sync_id << ", server "
                        << DescribeEntry(&entry) << " sync id " << entry.sync_id;
                    diffs.push_back(out.str());
                }
            }
            // The other direction: a path that was removed from the server must not live on as an
            // existing row.
            for (const auto& item : rows)
                if (!server.count(item.first) && !excluded(item.first))
                    diffs.push_back(item.first + ": an event row of a path the server lacks");
        }
    }
    if (diffs.empty())
        return true;
    std::string text;
    for (const std::string& d : diffs)
        text += "  " + d + "\n";
    ADD_FAILURE() << "the trees differ:\n" << text << Describe();
    return false;
}

} // namespace dvtest
