#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/connection/connection-manager.h"
#include "client/core/daemon-services/registry.h"
#include "client/core/daemon-services/ui-ipc.h"
#include "client/emblem/emblem-messages.h"
#include "client/eventmgr/event-manager.h"
#include "include/shared-pointer.h"
#include "lib/filestatus/file-status-db.h"
#include "tests/client/core/daemon/driftvale-app-fixture.h"
#include "tests/support/notice-listener.h"
#include "tests/support/scripted-handlers.h"

namespace dvtest {

// The linked application in process with one session (kSess on connection
// kConn, recursive, its folder and event database in the temporary
// folder), its workers running scripted handlers, the desktop client's
// notice listener on a Unix socket and the extension recorded.
class PipelineTest : public DriftvaleAppTest {
protected:
    static constexpr uint64_t kConn = 2;
    static constexpr uint64_t kSess = 3;

    void SetUp() override
    {
        DriftvaleAppTest::SetUp();
        collector = std::thread([this] { Collect(); });
        conf["worker_count"] = std::to_string(AppWorkers());
        conf["ui_socket_path"] = ui_socket;
        Configure();
        app.set_handler_factory(&handlers);
        ASSERT_TRUE(IsBareAck(Command(Request("link"))));

        mkdir(sync_folder.c_str(), 0700);
        mkdir((conf / "session").c_str(), 0700);
        Registry::Entry entry;
        entry.conn_id = kConn;
        entry.sess_id = kSess;
        entry.recursive = true;
        entry.local_path = sync_folder;
        entry.config_path = conf / "session";
        entry.event_db = make_shared_pointer<FileEventDB>();
        ASSERT_EQ(entry.event_db->initialize((conf / "session/event.sqlite").c_str()), 0);
        event_db = entry.event_db;
        Registry::getInstance().Set(entry);
        ConnectionInfo info;
        info.conn_id = kConn;
        info.version_info.build_number = 3200;
        ASSERT_EQ(ConnectionManager::getInstance().add(info, nullptr, nullptr), 0);
    }
    void TearDown() override
    {
        Command(Request("unlink"));
        stop_collecting = true;
        if (collector.joinable())
            collector.join();
        EventManager::getInstance().Clear();
        Registry::getInstance().Clear();
        ConnectionManager::getInstance().clear();
        event_db = shared_pointer<FileEventDB>();
        DriftvaleAppTest::TearDown();
    }

    // The workers the application itself runs.
    virtual size_t AppWorkers() const { return 1; }

    static Event MakeEvent(Event::Type type, uint32_t mode, const std::string& path,
                           const std::string& opt = "")
    {
        Event event;
        event.m_type = type;
        event.m_mode = mode;
        event.m_path = path;
        event.m_opt = opt;
        event.m_sess_id = kSess;
        return event;
    }
    void Push(const Event& event)
    {
        if (event.isServerEvent())
            EventManager::getInstance().PushServerEvent(event);
        else
            EventManager::getInstance().PushLocalEvent(event);
    }

    // What waits for the open groups of records and status rows is told
    // now: the commits a few hundred milliseconds would bring.
    void CommitGroups()
    {
        event_db->commitGroup();
        FileStatusDB::commitGroup();
    }

    // The status row of a path under the sync folder, -1 for none.
    int Status(const std::string& rel)
    {
        CommitGroups();
        FileStatusInfo info;
        return FileStatusDB::getFileSyncStat(sync_folder + rel, &info) == 1 ? info.syncStatus : -1;
    }

    // Every notice sent so far.
    std::vector<PObject> Notices()
    {
        CommitGroups();
        EXPECT_TRUE(UI_IPC::Flush(std::chrono::seconds(10)));
        CollectedAll();
        const std::lock_guard<std::mutex> hold(collected_lock);
        return collected_notices;
    }
    // The paths of the extension's refreshes of one status so far, each
    // checked to name the session's folder.
    std::vector<std::string> Refreshes(const std::string& status)
    {
        CommitGroups();
        EXPECT_TRUE(FlushEmblemMessages(std::chrono::seconds(10)));
        CollectedAll();
        const std::lock_guard<std::mutex> hold(collected_lock);
        std::vector<std::string> paths;
        for (const PObject& m : collected_refreshes) {
            if (m["command"].asString() != "refresh_path_single" || m["sync_status"].asString() != status)
                continue;
            EXPECT_EQ(m["sync_folder"].asString(), sync_folder);
            paths.push_back(m["refresh_path"].asString().c_str());
        }
        return paths;
    }

    // Both listeners take connections only when asked: a thread keeps
    // taking them, so that no message waits in a full backlog.
    void Collect()
    {
        while (!stop_collecting) {
            std::vector<PObject> n = ui.Drain();
            std::vector<PObject> r = extension.Drain();
            {
                const std::lock_guard<std::mutex> hold(collected_lock);
                collected_notices.insert(collected_notices.end(), n.begin(), n.end());
                collected_refreshes.insert(collected_refreshes.end(), r.begin(), r.end());
            }
            ++rounds;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Waits for two more rounds: whatever was delivered is collected then.
    void CollectedAll()
    {
        const size_t seen = rounds.load();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (rounds.load() < seen + 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const std::string sync_folder = conf / "sync";
    const std::string ui_socket = conf / "ui.sock";
    NoticeListener ui{ui_socket};
    ScriptedHandlers handlers;
    shared_pointer<FileEventDB> event_db;

private:
    std::thread collector;
    std::atomic<bool> stop_collecting{false};
    std::atomic<size_t> rounds{0};
    std::mutex collected_lock;
    std::vector<PObject> collected_notices;
    std::vector<PObject> collected_refreshes;
};

} // namespace dvtest
