#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/server-protocol/proto-records.h"
#include "protocol/pobject.h"
#include "testclient/acting-user.h"
#include "testclient/client-conf.h"
#include "testclient/daemon-child.h"
#include "testclient/daemon-command.h"
#include "testclient/notice-receiver.h"

// How the test client reaches the server and runs the daemon.
struct TestClientSettings {
    // The driftvale-daemon program.
    std::string daemon_path;
    // The folder for "client.conf", the daemon's log, databases and pid
    // file, and the session folders ("session/<id>"); made (0700) when
    // missing, its parent must exist.
    std::string home;
    // The notice listener takes the first free port from here upward.
    int first_ui_port = 1024;
    unsigned worker_count = 3;
    std::string server_ip = "127.0.0.1";
    int server_port = 0;
    // The server session token, as a login would have given it.
    std::string token;
    bool use_ssl = true;
    // The signature the server's certificate must carry (the text form of
    // Channel::GetPeerSSLSignature); empty: the one the login sees.
    std::string pin;
    uint64_t connection_id = 1;
    // The most detailed level the daemon logs at (ClientConf::log_level).
    Logger::Level log_level = Logger::L_WARNING;
    // Seconds a login, the daemon's announcement, a command or the daemon's
    // exit after "stop" may take.
    int timeout_s = 30;
    // The user the desktop client and the daemon run as; kOwnUser: this
    // process's. Another user needs root and a home folder that user owns:
    // the daemon is started through setpriv as that user without
    // supplementary groups, and the client makes its files and sockets as
    // that user (ActingUser).
    uid_t user_uid = ActingUser::kOwnUser;
    gid_t user_gid = static_cast<gid_t>(-1);
    // NAME=value settings of the daemon's environment, beside this
    // process's ("DV_TEST_LOCAL_FAULTS=op=fsync error=EIO").
    std::vector<std::string> daemon_env;
};

// One paired folder.
struct SessionSettings {
    uint64_t session_id = 1;
    uint64_t view_id = 1;
    std::string sync_folder;
    std::string remote_path = "/";
    // "sync_mode" of "add_session", as the desktop client's general option
    // sends it: true has the first rescan carry local removals to the
    // server, false or absent (the request then lacks the key) has it
    // download what the folder lost.
    std::optional<bool> sync_mode;
};

// Plays the desktop client towards driftvale-daemon: logs in to the server
// to learn its version and certificate, listens for notices, writes
// "client.conf", starts the daemon, links it to the server with the token
// (the daemon never logs in by itself), adds and resumes sessions, polls
// "get_status", and stops the daemon. Every step returns 0 or a negative
// code, with the reason in error. Used by one thread; notices are collected
// by a thread of its own from Start on.
class TestClient {
public:
    // Called once per poll with the status reply and the notices that came
    // since the last poll; returning false ends the watch.
    using PollCallback = std::function<bool(const PObject& status, const std::vector<PObject>& notices)>;

    explicit TestClient(TestClientSettings settings);
    // A daemon still running gets "stop", then SIGKILL when it does not end.
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // What the desktop client's login does first: over TLS (unless
    // use_ssl is off) a "connect" with the token; keeps the server's package
    // version and its certificate's signature. Start calls it when it has
    // not run. A client error code (-6: the token is refused; -25: the
    // certificate differs from the pin).
    int Login(std::string& error);
    // Listens for notices, writes "client.conf" (with "ui_port"), starts the
    // daemon with it and waits for its {"daemon_port": n}.
    int Start(std::string& error);
    // "link", then "link_connection" with the server's address, the token,
    // its package version and use_ssl with the certificate pinned.
    int Link(std::string& error);
    // Makes the session's configuration folder, then "add_session" and
    // "resume".
    int AddSession(const SessionSettings& session, std::string& error);
    // One "get_status": 0, or -1 when the daemon did not answer.
    int Status(PObject& reply);
    // Polls "get_status" once a second. 0 once the status has stayed settled
    // (IsSettled) for settle_ms (never when settle_ms is 0); -ETIMEDOUT
    // after limit_ms (never when 0); -ECANCELED when on_poll said so;
    // -ECHILD when the daemon is gone or stops answering. Without on_poll
    // the notices are left for TakeNotices.
    int Watch(int settle_ms, int limit_ms, const PollCallback& on_poll);
    int WaitSettled(int settle_ms, int limit_ms) { return Watch(settle_ms, limit_ms, nullptr); }
    // "stop", then waits for the daemon to end: its exit status, -1 when a
    // signal ended it, DaemonChild::kRunning when it did not end in time
    // (it is killed then).
    int Stop();

    // One request to the daemon's command port.
    CommandResult Command(const PObject& request, PObject& reply);
    // The notices received and not taken yet.
    std::vector<PObject> TakeNotices();

    // The "link_connection" request Link sends (a "reload_connection" is
    // the same with another action).
    PObject ConnectionRequest(const char* action = "link_connection") const;
    int ui_port() const { return m_notices ? m_notices->port() : -1; }
    int daemon_port() const { return m_daemon_port; }
    const std::string& signature() const { return m_signature; }
    const ProtocolVersion& server_version() const { return m_version; }
    ClientConf& conf() { return m_conf; }
    DaemonChild& daemon() { return m_daemon; }

private:
    // The notice listener and "client.conf", made as the client's user.
    int PrepareHome(std::string& error);
    // The calling thread as the client's user while the object lives.
    ActingUser Acting() const;
    int Announcement(std::string& error);
    void CollectNotices();
    void EndCollecting();
    // A command whose reply must carry no "error".
    int Expect(const PObject& request, std::string& error);

    const TestClientSettings m_settings;
    ClientConf m_conf;
    DaemonChild m_daemon;
    std::unique_ptr<NoticeReceiver> m_notices;
    int m_daemon_port = -1;
    bool m_logged_in = false;
    std::string m_signature;
    ProtocolVersion m_version;

    std::thread m_collector;
    std::atomic<bool> m_collecting{false};
    std::mutex m_lock;
    std::vector<PObject> m_received;
};
