/*
 * Runs a daemon process from outside: logs in to the server, writes the daemon's configuration,
 * launches it, sends it commands and gathers its notices. Start goes through Login if needed,
 * PrepareHome, the launch and Announcement, which learns the port Command needs. Link and
 * AddSession then send their requests through Expect, and Watch polls Status. The collector thread
 * begun at the end of Start shares m_received with TakeNotices under m_lock and is joined by
 * EndCollecting. Folders, commands and notices are handled while an ActingUser for the configured
 * user is held.
 */
#include "testclient/test-client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <utility>

#include "lib/channel/channel.h"
#include "lib/server-protocol/server-protocol.h"
#include "protocol/pstream.h"
#include "testclient/status-report.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 1000;
constexpr int kNoticeWaitMs = 200;
// The folders of a session hold its databases: private to the user.
constexpr mode_t kPrivateFolder = 0700;

// A folder that exists counts as success, so a setup can be repeated. Only the last level is made;
// parents must come first.
int MakeFolder(const std::string& path, std::string& error)
{
    if (mkdir(path.c_str(), kPrivateFolder) == 0 || errno == EEXIST)
        return 0;
    // Saved at once, because building the message may change errno before it is returned.
    const int e = errno;
    error = "cannot make " + path + ": " + strerror(e);
    return -e;
}

std::string WithCode(const std::string& what, int code)
{
    return what + " (" + std::to_string(code) + ")";
}

// Taken from the steady clock, so setting the system time moves no deadline.
int ElapsedMs(Clock::time_point since)
{
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

} // namespace

// The home is read from m_settings, as the parameter has been moved from by then; m_settings must
// therefore be initialised before m_conf.
TestClient::TestClient(TestClientSettings settings) : m_settings(std::move(settings)), m_conf(m_settings.home)
{
}

TestClient::~TestClient()
{
    if (m_daemon.Running())
        Stop();
    // Needed even without Stop: when the daemon ended by itself the collector may still run, and
    // destroying a joinable std::thread terminates the program.
    EndCollecting();
}

// Uses a connection of its own, in a fixed order: the TLS request in the clear, the handshake on
// the same channel, then "connect" with the token. What it leaves behind, m_signature and
// m_version, goes into ConnectionRequest. m_logged_in is set only at the very end, so after a
// failure Start logs in again.
int TestClient::Login(std::string& error)
{
    Channel ch;
    ch.SetTimeout(static_cast<uint32_t>(m_settings.timeout_s));
    const std::string where = m_settings.server_ip + ":" + std::to_string(m_settings.server_port);
    int r = ProtoConnect(ch, m_settings.server_ip.c_str(), m_settings.server_port);
    if (r != 0) {
        error = WithCode("cannot reach the server at " + where, r);
        return r;
    }
    PStream stream;
    PObject reply;
    if (m_settings.use_ssl) {
        PObject encrypt;
        InitRequest(encrypt, "encrypt_channel");
        r = RunProtocol(ch, stream, SCMD_REQUEST_SSL_2, encrypt, reply);
        // A result of 0 only means that a reply came; a refusal by the server is inside it.
        if (r == 0 && reply.hasMember("error"))
            r = ProtoResp2ErrorCode(reply["error"]["code"].asUInt32());
        if (r != 0) {
            error = WithCode("the server at " + where + " refused TLS", r);
            return r;
        }
        // A self-signed server is accepted by its signature, as a user who
        // confirmed its certificate once.
        ch.SetAllowUntrust(true);
        // The expected signature has to be in place before the handshake below, whose result tells
        // a changed certificate from other failures.
        ch.SetSSLSignature(m_settings.pin);
        r = ch.ConvertToSSLChannel(false);
        if (r != 0) {
            error = WithCode(r == ERR_SSL_CHANGE ? "the server's certificate differs from the pin"
                                                 : "the TLS handshake with " + where + " failed",
                             r);
            return r;
        }
        m_signature.clear();
        ch.GetPeerSSLSignature(m_signature);
    }
    PObject connect;
    InitRequest(connect, "connect");
    connect["session"] = m_settings.token;
    // Emptied so that no member of the TLS reply can be taken for part of the answer to "connect".
    reply = PObject();
    r = RunProtocol(ch, stream, SCMD_REQUEST_CONNECT, connect, reply);
    if (r == 0 && reply.hasMember("error"))
        r = ProtoResp2ErrorCode(reply["error"]["code"].asUInt32());
    if (r != 0) {
        error = WithCode(r == ERR_AUTH ? "the server refused the session token" : "\"connect\" failed", r);
        return r;
    }
    const PObject& version = reply["server"]["package_version"];
    m_version = ProtocolVersion(version["major"].asUInt32(), version["minor"].asUInt32(),
                                version["build"].asUInt32());
    m_logged_in = true;
    return 0;
}

int TestClient::Start(std::string& error)
{
    if (m_daemon.pid() > 0) {
        error = "the daemon was started already";
        return -EBUSY;
    }
    if (!m_logged_in) {
        const int r = Login(error);
        if (r != 0)
            return r;
    }
    int r = PrepareHome(error);
    if (r != 0)
        return r;
    // The desktop client also passes its notice port, which the daemon
    // takes from the file instead.
    std::string program = m_settings.daemon_path;
    std::vector<std::string> args = {m_conf.path(), std::to_string(m_notices->port())};
    if (m_settings.user_uid != ActingUser::kOwnUser) {
        // For another user the command becomes "setpriv --reuid=1001 --regid=1001 --clear-groups
        // DAEMON CONF PORT". The daemon's path must go into args before program is renamed below.
        // setpriv replaces itself with the daemon, so the process id stays the same.
        args.insert(args.begin(),
                    {"--reuid=" + std::to_string(m_settings.user_uid),
                     "--regid=" + std::to_string(m_settings.user_gid), "--clear-groups", program});
        program = "setpriv";
    }
    r = m_daemon.Start(program, args, m_conf / "daemon.stdout", m_conf / "daemon.stderr",
                       m_settings.daemon_env);
    if (r != 0) {
        error = "cannot start " + program + ": " + strerror(-r);
        return r;
    }
    {
        // Held only while waiting; the collector thread takes its own in CollectNotices.
        const ActingUser acting = Acting();
        r = Announcement(error);
    }
    if (r != 0)
        return r;
    // Set before the thread starts, or its loop could see false and end at once. The thread starts
    // only after Announcement is done with m_notices, since a receiver serves one thread at a
    // time.
    m_collecting = true;
    m_collector = std::thread([this] { CollectNotices(); });
    return 0;
}

int TestClient::PrepareHome(std::string& error)
{
    const ActingUser acting = Acting();
    if (!acting.ok()) {
        error = "cannot act as user " + std::to_string(m_settings.user_uid);
        return -EPERM;
    }
    int r = MakeFolder(m_settings.home, error);
    if (r != 0)
        return r;
    // Opened before the configuration is written, because the port that was really bound, perhaps
    // above first_ui_port, is what goes into "ui_port".
    m_notices = std::make_unique<NoticeReceiver>(m_settings.first_ui_port);
    if (!m_notices->ok()) {
        error = "no free port for notices from " + std::to_string(m_settings.first_ui_port);
        return -EADDRINUSE;
    }
    m_conf["ui_port"] = std::to_string(m_notices->port());
    m_conf["worker_count"] = std::to_string(m_settings.worker_count);
    m_conf.log_level = m_settings.log_level;
    r = m_conf.Prepare();
    if (r == 0)
        r = m_conf.Write();
    if (r != 0)
        error = "cannot write " + m_conf.path() + ": " + strerror(-r);
    return r;
}

ActingUser TestClient::Acting() const
{
    return ActingUser(m_settings.user_uid, m_settings.user_gid);
}

// Waits in slices of kNoticeWaitMs, so that a daemon that dies early is noticed long before the
// full timeout. Its state is checked only after a slice without a message, so notices already
// waiting are read first. Those without "daemon_port" are kept for TakeNotices.
int TestClient::Announcement(std::string& error)
{
    const Clock::time_point start = Clock::now();
    while (ElapsedMs(start) < m_settings.timeout_s * 1000) {
        PObject message;
        if (m_notices->Next(message, kNoticeWaitMs)) {
            if (message.isMap() && message.hasMember("daemon_port")) {
                m_daemon_port = static_cast<int>(message["daemon_port"].asUInt64());
                return 0;
            }
            const std::lock_guard<std::mutex> hold(m_lock);
            m_received.push_back(std::move(message));
        } else if (!m_daemon.Running()) {
            error = "the daemon ended with status " + std::to_string(m_daemon.Wait(0)) +
                    " before announcing its port";
            return -ECHILD;
        }
    }
    error = "the daemon announced no port within " + std::to_string(m_settings.timeout_s) + " s";
    return -ETIMEDOUT;
}

void TestClient::CollectNotices()
{
    const ActingUser acting = Acting();
    while (m_collecting) {
        PObject message;
        // The wait is done without the lock, so TakeNotices is held up only for the push. Its
        // length also bounds how long an idle thread takes to see that m_collecting was cleared.
        if (m_notices->Next(message, kNoticeWaitMs)) {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_received.push_back(std::move(message));
        }
    }
}

void TestClient::EndCollecting()
{
    // Cleared before the join, which would otherwise never return. The joinable test lets Stop and
    // the destructor both come here.
    m_collecting = false;
    if (m_collector.joinable())
        m_collector.join();
}

std::vector<PObject> TestClient::TakeNotices()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    // Leaves an empty list behind, so each notice is handed out once.
    return std::exchange(m_received, {});
}

CommandResult TestClient::Command(const PObject& request, PObject& reply)
{
    // No port is known until Announcement has succeeded, so an earlier command is reported as not
    // sent.
    if (m_daemon_port <= 0)
        return CommandResult::kNotSent;
    const ActingUser acting = Acting();
    return acting.ok() ? SendCommand(m_daemon_port, request, reply) : CommandResult::kNotSent;
}

// Tells two failures apart: -ECHILD when no reply came, -EINVAL when the daemon replied with an
// error, whose text is passed on.
int TestClient::Expect(const PObject& request, std::string& error)
{
    PObject reply;
    const std::string action = request["action"].asString().str();
    if (Command(request, reply) != CommandResult::kReplied) {
        error = "the daemon did not answer \"" + action + "\"";
        return -ECHILD;
    }
    if (reply.hasMember("error")) {
        error = "\"" + action + "\" failed: " + reply["error"].asString().str();
        return -EINVAL;
    }
    return 0;
}

PObject TestClient::ConnectionRequest(const char* action) const
{
    PObject request;
    request["action"] = action;
    request["connection_id"] = m_settings.connection_id;
    request["server_ip"] = m_settings.server_ip;
    request["server_port"] = static_cast<uint64_t>(m_settings.server_port);
    request["session"] = m_settings.token;
    request["package_version"] = static_cast<uint64_t>(m_version.build);
    request["package_major"] = static_cast<uint64_t>(m_version.major);
    request["package_minor"] = static_cast<uint64_t>(m_version.minor);
    // Conflict copies carry the name of the computer they were made on.
    char host[256] = {};
    // The zeroed buffer and the length of one less keep the name terminated even if it is cut
    // short.
    if (gethostname(host, sizeof host - 1) == 0)
        request["computer_name"] = host;
    request["use_ssl"] = m_settings.use_ssl;
    if (m_settings.use_ssl) {
        // Pinned: the chain of a self-signed certificate cannot verify, the
        // signature must match.
        request["ssl_allow_untrust"] = true;
        // The signature recorded by Login, so the daemon is told to expect the certificate seen
        // there.
        request["ssl_signature"] = m_signature;
    }
    return request;
}

int TestClient::Link(std::string& error)
{
    const int r = Expect(ActionRequest("link"), error);
    return r != 0 ? r : Expect(ConnectionRequest(), error);
}

// Folders and filter files are in place before "add_session" names their path to the daemon, and
// "resume" follows only once the session was accepted. After a failure the call can be repeated,
// as existing folders and lists are left alone.
int TestClient::AddSession(const SessionSettings& session, std::string& error)
{
    const ActingUser acting = Acting();
    const std::string config = m_conf / ("session/" + std::to_string(session.session_id));
    // Listed parent first, as MakeFolder makes one level: for session 3 these are session,
    // session/3 and session/3/conf.
    for (const std::string& folder : {m_conf / "session", config, config + "/conf"}) {
        const int r = MakeFolder(folder, error);
        if (r != 0)
            return r;
    }
    // A new session takes every file (a white list without rules would
    // keep every file out); a session set up again keeps its lists.
    const struct {
        const char* name;
        const char* text;
    } lists[] = {{"blacklist", kEmptyFilter},
                 {"whitelist", kEveryFileWhiteList},
                 {"force-hash-check-list", kEmptyFilter}};
    for (const auto& list : lists) {
        const std::string path = config + "/conf/" + list.name + ".filter";
        struct stat st {};
        if (stat(path.c_str(), &st) == 0)
            continue;
        const int r = WriteFileDurably(path, list.text, 0600);
        if (r != 0) {
            error = "cannot write " + path + ": " + strerror(-r);
            return r;
        }
    }
    PObject add = ActionRequest("add_session");
    add["connection_id"] = m_settings.connection_id;
    add["session_id"] = session.session_id;
    add["view_id"] = session.view_id;
    add["config_path"] = config;
    add["sync_folder"] = session.sync_folder;
    add["remote_path"] = session.remote_path;
    // An unset mode leaves the member out, which differs from a false one, sent as 0.
    if (session.sync_mode)
        add["sync_mode"] = static_cast<uint64_t>(*session.sync_mode ? 1 : 0);
    int r = Expect(add, error);
    if (r != 0)
        return r;
    PObject resume = ActionRequest("resume");
    resume["session_id"] = session.session_id;
    return Expect(resume, error);
}

int TestClient::Status(PObject& reply)
{
    // Cleared so that a failed call does not leave the previous status in place.
    reply = PObject();
    return Command(ActionRequest("get_status"), reply) == CommandResult::kReplied ? 0 : -1;
}

// Returns 0 once polls have been settled for settle_ms without a break, -ETIMEDOUT at the limit,
// -ECANCELED when the callback returns false and -ECHILD when the daemon does not answer. A
// settle_ms or limit_ms of 0 switches that ending off; with both at 0 only the callback or a lost
// daemon ends the loop.
int TestClient::Watch(int settle_ms, int limit_ms, const PollCallback& on_poll)
{
    const Clock::time_point start = Clock::now();
    Clock::time_point settled_since = start;
    bool settled = false;
    for (;;) {
        const Clock::time_point poll = Clock::now();
        PObject status;
        if (Status(status) != 0)
            return -ECHILD;
        // Without a callback the notices stay for TakeNotices.
        if (on_poll && !on_poll(status, TakeNotices()))
            return -ECANCELED;
        if (!IsSettled(status)) {
            settled = false;
        } else if (!settled) {
            settled = true;
            // Counted from the start of the first settled poll. With settle_ms at 3000, settled
            // polls at 0, 1, 2 and 3 s end the watch at the fourth; an unsettled one between them
            // starts the count anew.
            settled_since = poll;
        }
        // Tested before the limit, so a poll that reaches both reports success.
        if (settle_ms > 0 && settled && ElapsedMs(settled_since) >= settle_ms)
            return 0;
        if (limit_ms > 0 && ElapsedMs(start) >= limit_ms)
            return -ETIMEDOUT;
        // The time the poll took is subtracted: after 300 ms it sleeps 700, after more than a
        // second not at all.
        const int wait = kPollMs - ElapsedMs(poll);
        if (wait > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
}

// Asks the daemon to stop, waits, and kills it if it is still running. The status is that of the
// first wait, so DaemonChild::kRunning tells the caller that the daemon had to be killed.
int TestClient::Stop()
{
    if (m_daemon_port > 0) {
        const ActingUser acting = Acting();
        if (acting.ok())
            SendOneWay(m_daemon_port, ActionRequest("stop"));
    }
    int status = m_daemon.Wait(m_settings.timeout_s * 1000);
    if (status == DaemonChild::kRunning) {
        m_daemon.Signal(SIGKILL);
        m_daemon.Wait(m_settings.timeout_s * 1000);
    }
    // Comes after the waits, so notices sent while the daemon shuts down can still be collected.
    EndCollecting();
    return status;
}
