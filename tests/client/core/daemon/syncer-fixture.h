#pragma once

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/daemon-services/registry.h"
#include "client/core/daemon/internal/driftvale-app.h"
#include "client/core/daemon/internal/syncer.h"
#include "client/eventmgr/event-manager.h"
#include "client/task/task.h"
#include "tests/client/core/daemon/driftvale-app-fixture.h"
#include "tests/client/core/daemon/wait-for.h"
#include "tests/support/notice-listener.h"
#include "tests/testserver/client-support.h"
#include "tests/testserver/server-process.h"

namespace dvtest {

// The daemon in process, linked, with connection 2 to a real test server
// that follows a change journal, and session 7 (view 11) set up on it. The
// test plays the desktop client (it resumes the session) and the workers
// (it takes the session's events out of the pool).
class SyncerTest : public DriftvaleAppTest {
protected:
    static constexpr uint64_t kSession = 7;
    static constexpr uint64_t kView = 11;

    // The test takes the events itself.
    SyncerTest() { worker_count = "0"; }

    void SetUp() override
    {
        conf["ui_port"] = std::to_string(notices.port());
        DriftvaleAppTest::SetUp();
        for (const char* folder : {"config", "config/conf", "Drift"})
            ASSERT_EQ(mkdir((conf / folder).c_str(), 0700), 0) << folder;
        for (const char* list : {"blacklist", "whitelist", "force-hash-check-list"})
            WriteFile(conf / "config/conf/" + list + ".filter", "[Version]\nmajor = 1\nminor = 1\n");
        WriteFile(journal, "");
    }
    void TearDown() override
    {
        DriftvaleAppTest::TearDown();
        server.reset();
    }

    // The server with these options besides its journal and request log.
    void StartServer(const std::vector<std::string>& options = {})
    {
        std::vector<std::string> all = {"--changes", journal, "--request-log", requests};
        all.insert(all.end(), options.begin(), options.end());
        server = std::make_unique<ServerProcess>(all);
        ASSERT_NE(server->port(), 0) << server->Stderr();
    }

    PObject LinkConnection(uint64_t build = 3501) const
    {
        PObject request;
        request["action"] = "link_connection";
        request["connection_id"] = uint64_t{2};
        request["server_ip"] = "127.0.0.1";
        request["server_port"] = static_cast<uint64_t>(server->port());
        request["session"] = kSessionToken;
        request["use_ssl"] = false;
        request["package_version"] = build;
        return request;
    }
    PObject AddSession() const
    {
        PObject request;
        request["action"] = "add_session";
        request["connection_id"] = uint64_t{2};
        request["session_id"] = kSession;
        request["view_id"] = kView;
        request["config_path"] = conf / "config";
        request["sync_folder"] = conf / "Drift";
        return request;
    }
    // Link, the connection and the session, then the session resumed as
    // the desktop client's "resume" does.
    void Connect(const PObject& link_connection)
    {
        ASSERT_TRUE(IsBareAck(Command(Request("link"))));
        ASSERT_TRUE(IsBareAck(Command(link_connection)));
        ASSERT_TRUE(IsBareAck(Command(AddSession())));
        Resume();
    }
    void Connect() { Connect(LinkConnection()); }
    void Resume()
    {
        ASSERT_EQ(Registry::getInstance().SetPause(kSession, false), 1);
        app.syncer()->AddPullEventJob(kSession);
    }

    // One journal line: a change of a path of the view.
    void Change(const std::string& members, uint64_t view = kView) const
    {
        Append("{\"view_id\": " + std::to_string(view) + ", \"change\": {" + members + "}}");
    }
    void Append(const std::string& line) const
    {
        std::ofstream out(journal, std::ios::app);
        out << line << "\n";
    }

    void WriteScript(const std::string& rules) const { WriteFile(script, rules); }

    // A server that holds the session's first pull back for 40 s, and the
    // syncer waiting for it.
    void StartWithAHeldBackPull()
    {
        WriteScript("command=pull_event delay_ms=40000 times=1\n");
        StartServer({"--script", script});
        Change("\"path\": \"/a.txt\"");
        Connect();
        ASSERT_TRUE(dvtest::WaitFor([&] {
            return dvtest::CountOf(conf.Log(), "Syncer: pull event by session 7") >= 1;
        })) << conf.Log();
    }

    std::vector<std::string> Requests(const std::string& name) const
    {
        return RequestsNamed(ReadFile(requests), name);
    }
    // The "sync_id" of each "pull_event", in order.
    std::vector<uint64_t> PullIds() const
    {
        std::vector<uint64_t> ids;
        static const std::regex sync_id("\"sync_id\": ([0-9]+)");
        for (const std::string& line : Requests("pull_event")) {
            std::smatch m;
            if (std::regex_search(line, m, sync_id))
                ids.push_back(std::stoull(m[1]));
        }
        return ids;
    }

    // The "ms" stamp of each request of that action, in order.
    std::vector<uint64_t> Stamps(const std::string& name) const
    {
        std::vector<uint64_t> stamps;
        static const std::regex ms(" ms=([0-9]+)");
        for (const std::string& line : Requests(name)) {
            std::smatch m;
            if (std::regex_search(line, m, ms))
                stamps.push_back(std::stoull(m[1]));
        }
        return stamps;
    }
    static uint64_t NowMs()
    {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
    }

    // Takes what the pool holds, as the workers would, until the condition
    // holds; false when it never did.
    template <typename Condition>
    bool PumpUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(40))
    {
        // Taken once more after the condition holds: what was queued
        // before it came true, after the last take, is the caller's too.
        return WaitFor(
            [&] {
                Take();
                if (!condition())
                    return false;
                Take();
                return true;
            },
            limit);
    }
    void Take()
    {
        EventManager& manager = EventManager::getInstance();
        Event event;
        while (manager.PullEvent(&worker, event) == 0) {
            events.push_back(event);
            while (manager.DoneEvent(&worker, event) == -1)
                events.push_back(event);
        }
    }
    // The server events but the root folder's, which every view's log
    // starts with (sync id 1).
    std::vector<Event> ServerEvents() const
    {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.isServerEvent() && e.m_path != "/")
                out.push_back(e);
        return out;
    }
    size_t Rescans() const
    {
        size_t n = 0;
        for (const Event& e : events)
            n += e.isRescan() && e.m_path == "/" ? 1 : 0;
        return n;
    }
    uint64_t StoredSyncId() const
    {
        Registry::Entry entry;
        uint64_t id = 0;
        if (Registry::getInstance().Find(kSession, entry) != 1 || entry.event_db->getSyncId(id) != 0)
            return ~uint64_t{0};
        return id;
    }

    NoticeListener notices{20000};
    TempDir server_dir;
    const std::string journal = server_dir / "changes";
    const std::string requests = server_dir / "requests";
    const std::string script = server_dir / "faults";
    std::unique_ptr<ServerProcess> server;
    Task worker{nullptr, nullptr};
    std::vector<Event> events;
};

} // namespace dvtest
