#pragma once

#include <string>
#include <vector>

#include "client/core/session-queue/session-event-queue.h"

// Writes down what a session queues, one line per call: "upload /a",
// "upload-dir /a", "remove /a", "download-dir /a", "server /a",
// "rescan /a", "rescan-merge /a".
class RecordingQueue : public SessionEventQueue {
public:
    void PushUploadEvent(const ustring& path, bool is_dir) override { Add("upload", path, is_dir); }
    void PushLocalRemoveEvent(const ustring& path, bool is_dir) override { Add("remove", path, is_dir); }
    void PushDownloadEvent(const ustring& path, bool is_dir) override { Add("download", path, is_dir); }
    void PushServerEvent(const Event& event) override
    {
        Add("server", event.m_path, event.isDir());
        server_events.push_back(event);
    }
    void IssueRescan(const ustring& path, bool merge) override
    {
        calls.push_back(std::string(merge ? "rescan-merge " : "rescan ") + path.c_str());
    }

    std::vector<std::string> calls;
    std::vector<Event> server_events;

private:
    void Add(const char* what, const ustring& path, bool is_dir)
    {
        calls.push_back(std::string(what) + (is_dir ? "-dir " : " ") + path.c_str());
    }
};
