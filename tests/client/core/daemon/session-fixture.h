#pragma once

#include <sys/stat.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/daemon-services/registry.h"
#include "client/core/daemon/registry-session-lookup.h"
#include "client/eventdb/file-event-db.h"
#include "client/eventmgr/event-manager.h"
#include "client/task/task.h"
#include "lib/filestatus/file-status-db.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// One registered session (7, connection 2, view 11) with its sync folder
// and a real event database in a temporary folder; the process's event
// manager finds it through the registry. The test plays the worker: it
// takes the session's events out of the pool itself.
class SessionFixture : public ::testing::Test {
protected:
    static constexpr uint64_t kSession = 7;

    void SetUp() override
    {
        ASSERT_EQ(mkdir((dir / "Drift").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((dir / "db").c_str(), 0700), 0);
        FileStatusDB::initialize(dir / "file-status.sqlite");
        EventManager::getInstance().SetSessionLookup(
            std::make_shared<RegistrySessionLookup>(Registry::getInstance()));
        shared_pointer<FileEventDB> db(new FileEventDB());
        ASSERT_EQ(db->initialize(dir / "db/event-db.sqlite"), 0);
        entry.conn_id = 2;
        entry.sess_id = kSession;
        entry.view_id = 11;
        entry.node_id = 11;
        entry.recursive = true;
        entry.local_path = dir / "Drift";
        entry.remote_path = "/";
        entry.event_db = db;
        entry.server_black_lists = shared_pointer<ProfileSet>(new ProfileSet());
        entry.black_list = shared_pointer<BlackList2>(new BlackList2());
        entry.white_list = shared_pointer<WhiteListCpp>(new WhiteListCpp());
        Registry::getInstance().Set(entry);
    }
    void TearDown() override
    {
        EventManager::getInstance().Clear();
        Registry::getInstance().Clear();
        FileStatusDB::destroy();
    }

    // Every event the pool holds now, in the order the workers get them;
    // each is finished at once.
    std::vector<Event> TakeEvents()
    {
        std::vector<Event> events;
        EventManager& manager = EventManager::getInstance();
        Event event;
        while (manager.PullEvent(&worker, event) == 0) {
            events.push_back(event);
            while (manager.DoneEvent(&worker, event) == -1)
                events.push_back(event);
        }
        return events;
    }

    // A synchronised path, as the workers record it.
    void Row(const ustring& path, uint64_t sync_id, int file_type = 0)
    {
        DBFileInfo info;
        info.isExist = 1;
        info.path = path;
        info.syncID = sync_id;
        info.maxSyncID = sync_id;
        info.fileType = file_type;
        ASSERT_EQ(entry.event_db->setEventInfo(info), 0) << path.c_str();
    }

    TempDir dir;
    Registry::Entry entry;
    Task worker{nullptr, nullptr};
};

} // namespace dvtest
