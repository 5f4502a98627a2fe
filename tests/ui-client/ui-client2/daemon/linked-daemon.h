#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/ipc/ipc-listener.h"
#include "lib/ipc/ipc-sender.h"
#include "tests/support/daemon-config.h"
#include "tests/support/daemon-process.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/daemon/ipc.h"
#include "ui-client/ui-client2/daemon/message-handler.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

// The daemons and install roots of the desktop client's tests.
namespace uicoretest {

using dvtest::DaemonConfig;
using dvtest::DaemonProcess;
using dvtest::ReadFile;
using dvtest::RealPath;
using dvtest::TempDir;

inline int BasePort()
{
    return 29000 + (getpid() % 500) * 4;
}

inline void MakeFolders(const std::string& path)
{
    ASSERT_EQ(system(("mkdir -p '" + path + "'").c_str()), 0) << path;
}

inline ConnectionEntry Connection()
{
    ConnectionEntry entry;
    ConnectionInfo& conn = entry.connection_info;
    conn.conn_id = 4;
    conn.c_mode = 1;
    conn.server_name = "127.0.0.1";
    conn.server_ip = "127.0.0.1";
    conn.server_port = 1; // nothing listens there: the daemon only keeps trying
    conn.username = "alice";
    conn.password = "account-password";
    conn.session = "session-token";
    conn.computer_name = "desk";
    conn.version_info = {6, 2, 3500};
    entry.proxy_info.password = "proxy-password";
    return entry;
}

// The install root of a desktop client in a temporary folder reached
// through a link, with the package's default filters.
class ClientRoot {
public:
    ClientRoot()
    {
        MakeFolders(m_real / "root/Driftvale.app/conf");
        MakeFolders(m_real / "root/data/db");
        for (const char* name :
             {"filter", "blacklist.filter", "whitelist.filter", "force-hash-check-list.filter"})
            dvtest::WriteFile(m_real / (std::string("root/Driftvale.app/conf/") + name),
                              ReadFile(std::string(DV_CONF_DIR) + "/" + name));
        EXPECT_EQ(symlink((m_real / "root").c_str(), (m_link / "root").c_str()), 0);
        SetInstallRoot(m_link / "root");
    }
    ~ClientRoot() { SetInstallRoot(""); }

    std::string Linked(const std::string& rel) const { return m_link / ("root/" + rel); }
    std::string Real(const std::string& rel) const { return RealPath(m_real / "root") + "/" + rel; }

private:
    TempDir m_real;
    TempDir m_link;
};

// The real daemon, started as the desktop client starts it: its port
// announcement reaches the notice server, and IPC is given that port.
class LinkedDaemon {
public:
    LinkedDaemon() : notices(BasePort())
    {
        QObject::connect(
            &notices, &MessageHandler::sigSetDaemonPort_StartToDaemonManager, &notices,
            [this](int port) {
                std::lock_guard<std::mutex> hold(m_mutex);
                m_port = port;
                m_cv.notify_all();
            },
            Qt::DirectConnection);
        EXPECT_EQ(notices.start(), 0);
        conf["is_foreground"] = "true";
        conf["ui_port"] = std::to_string(notices.getControlPort());
        conf["worker_count"] = "1";
        // The package's own system filter: without one that reads, "link" fails.
        conf["system_filter_path"] = std::string(DV_CONF_DIR) + "/filter";
        daemon = std::make_unique<DaemonProcess>(std::vector<std::string>{conf.Write()});
        std::unique_lock<std::mutex> hold(m_mutex);
        EXPECT_TRUE(m_cv.wait_for(hold, std::chrono::seconds(10), [this] { return m_port > 0; }))
            << daemon->Stdout();
        IPC::initialize(m_port);
    }
    ~LinkedDaemon() { IPC::initialize(0); }

    DaemonConfig conf;
    MessageHandler notices;
    std::unique_ptr<DaemonProcess> daemon;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_port = 0;
};
// A stand-in daemon at a loopback port that writes down every request, in
// order, and answers each with a bare ack, or with an error for the actions
// told to fail; "get_status" gets the status set, when one is.
class RecordingDaemon {
public:
    explicit RecordingDaemon(std::vector<std::string> failing = {}) : m_failing(std::move(failing))
    {
        m_listener.setTimeout({0, 50000});
        m_port = m_listener.prepare(BasePort() + 3);
        EXPECT_GT(m_port, 0);
        m_thread = std::thread([this] { Serve(); });
        IPC::initialize(m_port);
    }
    ~RecordingDaemon()
    {
        IPC::initialize(0);
        m_stop = true;
        m_thread.join();
    }

    int port() const { return m_port; }
    std::vector<PObject> Requests()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_requests;
    }
    // The actions received, in order, each followed by its ids: "pause 4 12".
    std::vector<std::string> Actions()
    {
        std::vector<std::string> actions;
        for (const PObject& r : Requests()) {
            std::string line = r["action"].asString().c_str();
            for (const char* key : {"connection_id", "session_id"})
                if (r.hasMember(key))
                    line += " " + std::to_string(r[key].asUInt64());
            actions.push_back(line);
        }
        return actions;
    }
    void SetStatus(const PObject& status)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_status = status;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_requests.clear();
    }
    // Runs on the daemon's thread for each request before it is answered, as
    // another thread of the client would act while the request is out.
    void OnRequest(std::function<void(const PObject&)> hook)
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_on_request = std::move(hook);
    }

private:
    void Serve()
    {
        while (!m_stop) {
            if (!m_listener.isReady())
                continue;
            IPCSender peer;
            if (peer.assign(m_listener.accept()) != 0)
                continue;
            PObject request;
            if (peer.recv(request) != 0)
                continue;
            std::function<void(const PObject&)> hook;
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                hook = m_on_request;
            }
            if (hook)
                hook(request);
            PObject answer;
            answer["ack"] = "ok";
            for (const std::string& action : m_failing)
                if (request["action"].asString() == action.c_str())
                    answer["error"]["reason"] = "refused";
            {
                std::lock_guard<std::mutex> hold(m_mutex);
                m_requests.push_back(request);
                if (request["action"].asString() == "get_status" && m_status.isMap()) {
                    const PObject::map_type& members = m_status.asMap();
                    for (const auto& member : members)
                        answer[member.first] = member.second;
                }
            }
            if (request["action"].asString() != "stop")
                peer.send(answer);
        }
    }

    const std::vector<std::string> m_failing;
    IPCListener m_listener;
    int m_port = -1;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    // All three guarded by m_mutex.
    std::vector<PObject> m_requests;
    PObject m_status;
    std::function<void(const PObject&)> m_on_request;
    std::thread m_thread;
};

} // namespace uicoretest
