#pragma once

#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "protocol/pobject.h"

#include <gtest/gtest.h>

#include "client/core/context/event-context.h"
#include "client/core/dispatcher/event-handler.h"
#include "client/core/dispatcher/worker-controller.h"
#include "client/core/helpers/file-helper.h"
#include "include/error-code.h"
#include "lib/fs/fs.h"
#include "tests/support/fake-worker.h"
#include "tests/support/session-entry.h"
#include "tests/support/temp-dir.h"
#include "tests/support/working-path.h"

namespace dvtest {

inline uint32_t MtimeOf(const std::string& path)
{
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return static_cast<uint32_t>(st.st_mtime);
}

// The bytes a binary's file region names, as a send streams them; empty
// for anything but a binary.
inline std::string RegionBytes(const PObject& value)
{
    if (!value.isBinary())
        return std::string();
    const PObject::binary_type& region = value.asBinary();
    const std::string bytes = ReadFile(region.path.c_str());
    if (region.offset >= bytes.size())
        return std::string();
    return bytes.substr(region.offset, region.length);
}

// The exchange as the server sees it: each request, answered by the next
// scripted step.
struct ScriptedServer {
    struct Step {
        Step(int result, PObject reply, std::string bytes = std::string(),
             std::function<void()> during = nullptr)
            : result(result), reply(std::move(reply)), bytes(std::move(bytes)), during(std::move(during))
        {
        }

        int result;
        PObject reply;
        // Bytes the step appends to the reply's "file"."data" file (made in
        // the working folder when the request has none), as a receive does.
        std::string bytes;
        // Runs while the request is on its way, before its content is read:
        // what the user does to the file meanwhile.
        std::function<void()> during;
    };
    std::vector<Step> steps;
    std::vector<PObject> requests;
    std::vector<uint8_t> commands;
    // The content bytes each request carried ("file"."data"), empty when none.
    std::vector<std::string> contents;
    std::string working;
    int counter = 0;

    int operator()(uint8_t command, const PObject& request, PObject& reply)
    {
        commands.push_back(command);
        requests.push_back(request);
        if (steps.empty()) {
            contents.push_back(RegionBytes(request["file"]["data"]));
            return ERR_IO;
        }
        Step step = steps.front();
        steps.erase(steps.begin());
        if (step.during)
            step.during();
        contents.push_back(RegionBytes(request["file"]["data"]));
        PObject::binary_type data = reply["file"]["data"].asBinary();
        for (const auto& [key, value] : step.reply.asMap())
            reply[key] = value;
        if (!step.bytes.empty()) {
            if (data.path.empty())
                data.path = (working + "/recv" + std::to_string(counter++)).c_str();
            WriteFile(data.path.c_str(), ReadFile(data.path.c_str()) + step.bytes);
            data.offset = data.length = ReadFile(data.path.c_str()).size();
            reply["file"]["data"] = data;
        }
        return step.result;
    }
};

// The server's refusal of a request with that code.
inline PObject Refusal(unsigned int code)
{
    PObject reply;
    reply["error"]["code"] = static_cast<uint64_t>(code);
    reply["error"]["reason"] = "refused";
    return reply;
}

// A handler that only lends its context and controller to the parts a
// test drives.
class LendingHandler : public EventHandler {
public:
    int Handle() override { return 0; }
};

// A session's sync folder with its working folder and recycle bin, its
// event database, and the worker's context for one event of it.
class DownloadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dir / "sync";
        ASSERT_NO_FATAL_FAILURE(SetUpSession(entry, dir));
        entry.view_id = 11;
        UseServerBuild(3501);
        ASSERT_EQ(FSMKDirP((dir / "session/db/sign").c_str()), 0);
        handler.SetContext(context);
        handler.SetWorkerController(controller);
    }

    // The worker's context for a server event of path.
    void Use(const std::string& path, bool is_dir = false)
    {
        Event event =
            SessionEvent(entry, Event::EV_MODIFY, Event::F_SERVER | (is_dir ? Event::F_DIR : 0u), path);
        event.m_sync_id = 20;
        UseEvent(context, entry, event);
    }

    // The context for a server event of a new file of content.
    void NewFile(const std::string& path, const std::string& content)
    {
        Use(path);
        WriteFile(dir / "probe", content);
        Event event = context.GetEvent();
        event.m_data_size = content.size();
        event.m_data_hash = Md4(dir / "probe").c_str();
        event.m_time = 1500000000;
        context.SetEvent(event);
    }

    // The server's reply naming content (sync id 20) whose bytes follow.
    PObject ReplyWithContent(const std::string& content)
    {
        PObject reply;
        reply["sync_id"] = static_cast<uint64_t>(20);
        reply["max_id"] = static_cast<uint64_t>(20);
        reply["is_dir"] = static_cast<uint64_t>(0);
        WriteFile(dir / "probe", content);
        reply["file"]["size"] = static_cast<uint64_t>(content.size());
        reply["file"]["hash"] = Md4(dir / "probe").c_str();
        return reply;
    }

    static PObject ResumeToken()
    {
        PObject reply;
        reply["resume_token"] = "T";
        return reply;
    }

    // The connection as a server of that build reports it.
    void UseServerBuild(long build)
    {
        ConnectionInfo info;
        info.computer_name = "pc";
        info.version_info.build_number = build;
        context.SetConnection(Connection(info, nullptr, nullptr));
    }

    std::string Full(const std::string& path) const { return root + path; }
    std::string Working() const { return root + WorkingPath(); }

    // What the working folder holds besides the recycle bin.
    std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> names;
        for (const std::string& name : FolderNames(Working()))
            if (name != "#QuilRecycle")
                names.push_back(name);
        return names;
    }

    static std::string Md4(const std::string& full_path)
    {
        ustring hash;
        EXPECT_EQ(FileHelper::CalculateMd4FromFile(full_path.c_str(), hash, nullptr), 0);
        return hash.c_str();
    }

    // The record of a synced file or folder as it lies on disk now.
    DBFileInfo Record(const std::string& path)
    {
        struct stat st;
        EXPECT_EQ(::lstat(Full(path).c_str(), &st), 0) << path;
        DBFileInfo info;
        info.isExist = 1;
        info.syncID = 10;
        info.path = path.c_str();
        info.fileType = S_ISDIR(st.st_mode) ? 1 : 0;
        if (!info.fileType) {
            info.fileSize = static_cast<uint64_t>(st.st_size);
            info.fileCheckSum = Md4(Full(path)).c_str();
        }
        info.fileModTime = info.localFileModTime = static_cast<uint32_t>(st.st_mtime);
        return info;
    }
    void Store(const DBFileInfo& info) { ASSERT_EQ(entry.event_db->setEventInfo(info), 0); }

    // The server's view of a path as the event database records it, with
    // its ACL text.
    void StoreServerView(const std::string& path, bool is_dir, const std::string& acl)
    {
        DBFileInfo info;
        info.isExist = 1;
        info.syncID = info.maxSyncID = 5;
        info.path = path.c_str();
        info.fileType = is_dir ? 1 : 0;
        info.serverPrivilege.quil_acl.quil_acl = acl.c_str();
        Store(info);
    }

    TempDir dir;
    std::string root;
    Registry::Entry entry;
    EventContext context;
    FakeWorker worker;
    WorkerController controller{&worker};
    LendingHandler handler;
};

} // namespace dvtest
