#pragma once

#include <string>
#include <sys/stat.h>
#include <utime.h>

#include "client/core/handlers/internal/upload-local-handler.h"
#include "client/core/resume/resume-trans-mgr.h"
#include "rsapi/simple-file-reader.h"
#include "tests/client/core/handlers/download-fixture.h"

namespace dvtest {

inline void SetMtime(const std::string& path, uint32_t mtime)
{
    struct utimbuf times = {static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
    ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

// size bytes that neither repeat nor compress, so that a delta of them
// shows what it copies.
inline std::string Noise(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// A session's sync folder with the upload handler of one worker on it, and
// a scripted server behind the handler.
class UploadFixture : public DownloadFixture {
protected:
    void SetUp() override
    {
        DownloadFixture::SetUp();
        server.working = Working();
        upload.SetContext(context);
        upload.SetWorkerController(controller);
        upload.SetTransport(std::ref(server));
    }
    void TearDown() override { ResumeTransMgr::GetInstance().Clear(); }

    // The worker's context for a local change of path.
    void Local(const std::string& path, bool is_dir = false)
    {
        UseEvent(context, entry, SessionEvent(entry, Event::EV_MODIFY, is_dir ? Event::F_DIR : 0u, path));
    }

    // Records path as an earlier upload leaves it: its state on disk now
    // and, for a file, the signature of its content.
    void Synced(const std::string& path)
    {
        DBFileInfo info = Record(path);
        if (info.IsFile()) {
            const std::string signature = dir / ("sig" + std::to_string(signatures++));
            SimpleFileReader reader;
            reader.setFile(Full(path).c_str());
            reader.setSignature(signature.c_str(), 2048, 8);
            ASSERT_EQ(reader.readFile(), 0);
            info.signaturePath = signature.c_str();
        }
        Store(info);
    }

    // The reply of a server that accepted the upload under sync_id.
    static PObject Accepted(uint64_t sync_id, bool is_dir = false)
    {
        PObject reply;
        reply["sync_id"] = sync_id;
        reply["max_id"] = sync_id;
        reply["is_dir"] = static_cast<uint64_t>(is_dir ? 1 : 0);
        reply["exec_bit"]["exec_bit"] = static_cast<uint64_t>(0);
        return reply;
    }
    static PObject Error(unsigned int code)
    {
        PObject reply;
        reply["error"]["code"] = static_cast<uint64_t>(code);
        return reply;
    }
    static PObject Token(const char* token)
    {
        PObject reply;
        reply["resume_token"] = token;
        return reply;
    }
    static PObject Offset(uint64_t offset)
    {
        PObject reply;
        reply["file"]["offset"] = offset;
        return reply;
    }

    DBFileInfo Stored(const std::string& path)
    {
        DBFileInfo info;
        EXPECT_EQ(entry.event_db->getEventInfo(path.c_str(), info), 1) << path;
        return info;
    }
    bool HasRecord(const std::string& path)
    {
        DBFileInfo info;
        return entry.event_db->getEventInfo(path.c_str(), info) == 1;
    }

    ScriptedServer server;
    UploadLocalHandler upload;
    int signatures = 0;
};

} // namespace dvtest
