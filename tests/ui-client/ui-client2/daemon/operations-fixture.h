/*
 * Gives each test a clean database and manager, and turns the manager's signals into lines of text
 * that can be compared in order. A test stores servers and tasks first, then calls the manager's
 * slots, and afterwards checks the two places where state lives: Linked and StoredTaskStatus read
 * the database, ServerStatus and TaskStatus ask BHManager. BHManager, SystemDB and the manager's
 * map are reached through static calls and shared by the whole process, so TearDown has to empty
 * them.
 */
#pragma once

// The daemon manager over a real "sys.sqlite" in a temporary install root,
// a sync folder for its tasks, and a record of what it told the control
// centre.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/system-db/system-db.h"
#include "tests/support/temp-dir.h"
#include "tests/ui-client/ui-client2/daemon/linked-daemon.h"
#include "ui-client/ui-client2/daemon/daemon-manager.h"
#include "ui-client/ui-client2/model/bh-manager.h"

namespace uicoretest {

using Actions = std::vector<std::string>;

class OperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeFolders(root.Real("data/db"));
        ASSERT_EQ(SystemDB::initialize(root.Real("data/db/sys.sqlite")), 0);
        // Direct connections append to emitted before the manager's emit returns. The vector has
        // no lock, so a test must not read it while another thread may emit.
        QObject::connect(
            &manager, &DaemonManager::sigAddBH_StartToControlCenter, &manager,
            [this](ConnectionEntry e) { Signal("add server", e.connection_info.conn_id); },
            Qt::DirectConnection);
        QObject::connect(
            &manager, &DaemonManager::sigAddSession_StartToControlCenter, &manager,
            [this](SessionInfo s) { Signal("add task", s.session_id); }, Qt::DirectConnection);
        QObject::connect(
            &manager, &DaemonManager::sigUpdateSessionStatus_StartToControlCenter, &manager,
            [this](quint64 id) { Signal("task status", id); }, Qt::DirectConnection);
        QObject::connect(
            &manager, &DaemonManager::sigLinkBH_FinishToClientManager, &manager,
            [this](ConnectionEntry e) { Signal("linked", e.connection_info.conn_id); }, Qt::DirectConnection);
        QObject::connect(
            &manager, &DaemonManager::sigRelinkBH_FinishToClientManager, &manager,
            [this](ConnectionEntry e) { Signal("relinked", e.connection_info.conn_id); },
            Qt::DirectConnection);
        // The flag is recorded as a number: "unlinked, all 1" or "unlinked, all 0".
        QObject::connect(
            &manager, &DaemonManager::sigUnlinkConnection_FinishToClientManager, &manager,
            [this](bool all) { Signal("unlinked, all", all); }, Qt::DirectConnection);
        QObject::connect(
            &manager, &DaemonManager::sigUnblockUI_StartToControlCenterAndTray, &manager,
            [this] { Signal("unblocked", 0); }, Qt::DirectConnection);
    }
    // The manager is a member and is destroyed only after this has run, so it outlives the open
    // database.
    void TearDown() override
    {
        BHManager::getInstance()->shutdownAll();
        DaemonManager::clearMap();
        SystemDB::destroy();
    }

    // Connection() always gives id 4, so every call in a test is about the same server.
    ConnectionEntry StoredServer(int linked = 1)
    {
        ConnectionEntry entry = Connection();
        entry.connection_info.linked = linked;
        EXPECT_EQ(SystemDB::setConnectionEntry(entry.connection_info, entry.proxy_info, entry.tunnel_info),
                  0);
        SystemDB::setLinkByConnection(entry.connection_info.conn_id, linked);
        return entry;
    }
    // Tasks stored with the default view differ only by name and by the folder made from it.
    SessionInfo StoredTask(const ConnectionEntry& entry, const std::string& name, uint64_t view_id = 9)
    {
        SessionInfo info;
        info.share_name = name;
        info.view_id = view_id;
        info.conn_id = entry.connection_info.conn_id;
        info.sync_folder = sync / name;
        MakeFolders(info.sync_folder.str());
        EXPECT_EQ(SystemDB::addNewSessionInfo(info), 0);
        return info;
    }
    int Linked(quint64 conn_id)
    {
        ConnectionInfo stored;
        EXPECT_EQ(SystemDB::getConnectionInfoById(conn_id, stored), 0);
        return stored.linked;
    }
    // Stays CONN_STAT_UNKNOWN unless BHManager fills in a status.
    ConnectionObj::ConnectionStatus ServerStatus(quint64 conn_id)
    {
        ConnectionObj::ConnectionStatus status = ConnectionObj::CONN_STAT_UNKNOWN;
        BHManager::getInstance()->getConnectionStatus(conn_id, status);
        return status;
    }
    // The stored server with one task of each name, linked through the
    // manager as the wizard's hand-over links it.
    std::vector<SessionInfo> LinkedTasks(const ConnectionEntry& entry, std::vector<std::string> names)
    {
        QVector<SessionInfo> tasks;
        for (const std::string& name : names)
            tasks.append(StoredTask(entry, name));
        // Called directly, so the slot runs on the test's thread, after all rows and folders
        // exist.
        manager.slotLinkBH_StartFromClientManager(entry, tasks);
        return std::vector<SessionInfo>(tasks.begin(), tasks.end());
    }
    SessionObj::SessionStatus TaskStatus(quint64 sess_id)
    {
        SessionObj::SessionStatus status = SessionObj::SESSION_STAT_UNKNOWN;
        BHManager::getInstance()->getSessionStatus(sess_id, status);
        return status;
    }
    int StoredTaskStatus(quint64 sess_id)
    {
        // Only the status matters here, so one variable takes the three other outputs.
        int status = -100, ignored = 0;
        EXPECT_EQ(SystemDB::getSessionStatusAndErr(sess_id, status, ignored, ignored, ignored), 0);
        return status;
    }
    // The inner parentheses make a std::string first; without them two char pointers would be
    // added, which does not compile.
    void Signal(const char* what, quint64 id) { emitted.push_back(what + (" " + std::to_string(id))); }
    // Builds the text a test expects, in the form of emitted and RecordingDaemon::Actions():
    // Of("pause", 4, 12) gives "pause 4 12". A second id of 0 is left out.
    static std::string Of(const char* action, quint64 a, quint64 b = 0)
    {
        return std::string(action) + " " + std::to_string(a) + (b ? " " + std::to_string(b) : "");
    }

    // Declared before the manager, so the install root is set before the manager is built and
    // lasts until it is gone.
    ClientRoot root;
    dvtest::TempDir sync;
    DaemonManager manager{nullptr};
    std::vector<std::string> emitted;
};

} // namespace uicoretest
