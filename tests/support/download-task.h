#pragma once

#include <QString>

#include "ui-client/ui-client2/downloads/download-task-data.h"

namespace dvtest {

// One entry of the download history, as the manager would send it.
inline DownloadTaskData DownloadTask(uint64_t id, DownloadTaskData::Status status,
                                     DownloadTaskData::Error error, uint64_t progress = 0, uint64_t total = 0,
                                     uint64_t size = 0, const QString& location = "/tmp/out/report.txt")
{
    DownloadTaskData task;
    task.task_id = id;
    task.status = status;
    task.error = error;
    task.progess = progress;
    task.total = total;
    task.version_data.size = size;
    task.location = location;
    return task;
}

} // namespace dvtest
