#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "lib/system-db/system-db.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/model-clock.h"
#include "ui-client/ui-client2/model/pause-cache.h"

namespace uicoretest {

// A model over a new "sys.sqlite", with a pause cache and a clock of its own
// (milliseconds the test moves).
class ModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SystemDB::initialize(dir / "sys.sqlite"), 0);
        SetModelClock([this] { return now.load(); });
    }
    void TearDown() override
    {
        SetModelClock({});
        SystemDB::destroy();
    }

    // A stored connection with secrets in every field that holds one.
    static ConnectionEntry Entry(int c_mode = 2, int linked = 1)
    {
        ConnectionEntry entry;
        ConnectionInfo& info = entry.connection_info;
        info.c_mode = c_mode;
        info.server_name = "nas.example";
        info.server_ip = "127.0.0.1";
        info.server_port = 1;
        info.username = "alice";
        info.password = "account-secret";
        info.session = "session-token-1234";
        info.bh_id = "bh-1";
        info.linked = linked;
        entry.proxy_info.password = "proxy-secret";
        return entry;
    }
    // Stores the connection and adds it to the model: its id.
    quint64 AddServer(int c_mode = 2, int linked = 1)
    {
        ConnectionEntry entry = Entry(c_mode, linked);
        EXPECT_EQ(SystemDB::setConnectionEntry(entry.connection_info, entry.proxy_info, entry.tunnel_info),
                  0);
        model.addConnectionMember(entry);
        return entry.connection_info.conn_id;
    }
    quint64 AddTask(quint64 conn_id)
    {
        SessionInfo info;
        info.share_name = "share";
        info.sync_folder = dir / ("task" + std::to_string(++tasks));
        info.conn_id = conn_id;
        EXPECT_EQ(SystemDB::addNewSessionInfo(info), 0);
        model.addSessionMember(info);
        pause.addSession(conn_id, info.session_id);
        return info.session_id;
    }

    dvtest::TempDir dir;
    std::atomic<int64_t> now{1000000};
    PauseCache pause;
    BHManager model{&pause};
    int tasks = 0;
};

} // namespace uicoretest
