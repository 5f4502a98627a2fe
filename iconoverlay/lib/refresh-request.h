#pragma once

#include <string>

#include "protocol/pobject.h"

// What a refresh request asks of the file manager. The worker thread calls
// these; an implementation hands each to the main thread and returns.
class RefreshTarget {
public:
    virtual ~RefreshTarget() = default;
    // Every file the file manager asked about and that is still alive.
    virtual void RefreshAll() = 0;
    // The file registered under this path, if any.
    virtual void RefreshPath(const std::string& path) = 0;
};

// Executes one request of the refresh socket:
//   {"command": "refresh_file_browser"}: every registered file is refreshed;
//   {"command": "refresh_path_single", "sync_status": "syncing", "read-only",
//    "no-perm" or "uptodate", "refresh_path": P, "sync_folder": F}: the path
//    cache takes P's new status and P and its folders up to F are refreshed;
//    P is refreshed alone when it lies outside F;
//   {"command": "stop"}: the path cache is emptied, nothing refreshed.
// A missing key reads as "", an integer as its decimal text. A path or
// folder that is not absolute, names "." or "..", or a folder that is the
// root, is dropped (logged); so is an unknown command. An unknown status is
// ignored.
void handle_request(const PObject& request, RefreshTarget& target);
