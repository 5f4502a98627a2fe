#pragma once

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/context/event-context.h"
#include "client/core/daemon-services/registry.h"
#include "client/core/daemon-services/settings.h"
#include "client/core/daemon-services/ui-ipc.h"
#include "client/core/daemon/registry-session-lookup.h"
#include "client/core/dispatcher/event-handler.h"
#include "client/core/dispatcher/worker-controller.h"
#include "client/eventmgr/event-manager.h"
#include "client/task/task.h"
#include "lib/filestatus/file-status-db.h"
#include "lib/fs/fs.h"
#include "tests/support/daemon-config.h"
#include "tests/support/fake-worker.h"
#include "tests/support/notice-listener.h"
#include "tests/support/session-entry.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// A registered session with a sync folder on disk (working folder and
// recycle bin included), rule lists, a real event database and the real
// event store; a handler runs on one event of it as a worker would run it,
// and what it queued is read back from the store.
class ExpandFixture : public ::testing::Test {
protected:
    static constexpr uint64_t kForced = 0x7FFFFFFFFFFFFFFFULL;

    void SetUp() override
    {
        conf["ui_socket_path"] = conf / "ui.sock";
        Settings::getInstance().restoreDefaults();
        ASSERT_EQ(Settings::getInstance().loadConfigSettings(conf.Write()), 0);
        // Another user must be able to reach the sync folder.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        FileStatusDB::initialize((dir / "file-status.sqlite").c_str());
        root = dir / "sync";
        ASSERT_NO_FATAL_FAILURE(SetUpSession(entry, dir));
        entry.conn_id = 1;
        SetBlackList("");
        Registry::getInstance().Set(entry);
        EventManager::getInstance().SetSessionLookup(
            std::make_shared<RegistrySessionLookup>(Registry::getInstance()));
    }
    void TearDown() override
    {
        EventManager::getInstance().Clear();
        Registry::getInstance().Clear();
        UI_IPC::Flush(std::chrono::seconds(5));
        Settings::getInstance().restoreDefaults();
    }

    // The session's black list: lines of its [Common] section.
    void SetBlackList(const std::string& common)
    {
        WriteFile(dir / "blacklist.filter", "[Version]\nmajor = 1\nminor = 1\n[Common]\n" + common);
        ASSERT_EQ(entry.black_list->Load((dir / "blacklist.filter").c_str()), 0);
    }

    std::string Full(const std::string& path) const { return root + path; }
    void MakeDir(const std::string& path) { ASSERT_EQ(::mkdir(Full(path).c_str(), 0755), 0) << path; }
    // A file of that many bytes with mtime 1700000000.
    void Make(const std::string& path, size_t size = 3)
    {
        WriteFile(Full(path), std::string(size, 'x'));
        struct utimbuf times = {1700000000, 1700000000};
        ASSERT_EQ(::utime(Full(path).c_str(), &times), 0);
    }

    // The record of a synced entry as it lies on disk now.
    DBFileInfo Recorded(const std::string& path, uint64_t sync_id = 10)
    {
        struct stat st;
        EXPECT_EQ(::lstat(Full(path).c_str(), &st), 0) << path;
        DBFileInfo info;
        info.isExist = 1;
        info.syncID = info.maxSyncID = sync_id;
        info.path = path.c_str();
        info.fileType = S_ISDIR(st.st_mode) ? 1 : 0;
        if (!info.fileType)
            info.fileSize = static_cast<uint64_t>(st.st_size);
        info.fileModTime = info.localFileModTime = static_cast<uint32_t>(st.st_mtime);
        return info;
    }
    // A record of an entry not (or no longer) on disk.
    DBFileInfo Unseen(const std::string& path, bool is_dir, uint64_t sync_id = 10)
    {
        DBFileInfo info;
        info.isExist = 1;
        info.syncID = info.maxSyncID = sync_id;
        info.path = path.c_str();
        info.fileType = is_dir ? 1 : 0;
        info.fileSize = is_dir ? 0 : 3;
        info.fileModTime = info.localFileModTime = 1700000000;
        return info;
    }
    void Store(const DBFileInfo& info) { ASSERT_EQ(entry.event_db->setEventInfo(info), 0); }
    void Sync(const std::string& path) { Store(Recorded(path)); }

    static Event LocalFolderEvent(Event::Type type, const std::string& path, uint32_t flags)
    {
        Event event;
        event.m_type = type;
        event.m_mode = Event::F_DIR | flags;
        event.m_path = path.c_str();
        event.m_sess_id = 4;
        return event;
    }

    // Runs the handler on the event as the worker's dispatcher would.
    int Run(EventHandler& handler, const Event& event)
    {
        UseEvent(context, entry, event);
        controller.Reset();
        handler.SetContext(context);
        handler.SetWorkerController(controller);
        EXPECT_TRUE(handler.TakesEvent()) << event.toString().c_str();
        return handler.Handle();
    }
    // The follow-up the handler left, run as the worker runs it.
    void RunCallback()
    {
        ASSERT_NE(controller.GetErrorCallback(), nullptr);
        controller.GetErrorCallback()->Exec(context);
    }

    // What the store holds for the session, taken out, one line each,
    // sorted: "upload /a", "upload-dir /d", "remove /a", "create-dir /d",
    // "download /a" (forced), "server-remove /a 10 10" and "server-modify
    // /a 10 10" (with sync and max id), else "<type> <mode> /a".
    std::vector<std::string> Queued()
    {
        std::vector<std::string> lines;
        Event event;
        while (EventManager::getInstance().PullEvent(&puller, event) == 0) {
            EXPECT_EQ(event.m_sess_id, entry.sess_id);
            lines.push_back(Describe(event));
            Event next;
            while (EventManager::getInstance().DoneEvent(&puller, next) == -1)
                lines.push_back(Describe(next));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    static std::string Describe(const Event& e)
    {
        const std::string dir = e.isDir() ? "-dir " : " ";
        const std::string path = e.m_path.c_str();
        const uint32_t plain = e.m_mode & ~static_cast<uint32_t>(Event::F_DIR | Event::F_SERVER);
        if (!e.isServerEvent() && plain == 0 && e.m_type == Event::EV_MODIFY)
            return "upload" + dir + path;
        if (!e.isServerEvent() && plain == 0 && e.m_type == Event::EV_REMOVE)
            return "remove" + dir + path;
        if (!e.isServerEvent() && plain == 0 && e.m_type == Event::EV_CREATE)
            return "create" + dir + path;
        if (e.isServerEvent() && plain == 0 && e.m_type == Event::EV_MODIFY && e.m_sync_id == kForced)
            return "download" + dir + path;
        const std::string ids = " " + std::to_string(e.m_sync_id) + " " + std::to_string(e.m_max_id);
        if (e.isServerEvent() && plain == 0 && e.m_type == Event::EV_REMOVE)
            return "server-remove" + dir + path + ids;
        if (e.isServerEvent() && plain == 0 && e.m_type == Event::EV_MODIFY)
            return "server-modify" + dir + path + ids;
        return std::to_string(e.m_type) + " " + std::to_string(e.m_mode) + " " + path;
    }

    DaemonConfig conf;
    TempDir dir;
    std::string root;
    Registry::Entry entry;
    EventContext context;
    FakeWorker worker;
    WorkerController controller{&worker};
    Task puller{nullptr, nullptr};
};

} // namespace dvtest
