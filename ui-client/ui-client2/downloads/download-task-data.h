#pragma once

#include <QList>
#include <QMetaType>
#include <cstdint>

#include "include/system-db-data.h"
#include "ui-client/ui-client2/server-calls/version-data.h"

// One entry of the download history, as the control centre's download page
// shows it.
struct DownloadTaskData {
    enum Status { DTD_DOING = 0, DTD_IDLE = 1 };
    enum Error { DTD_NO_ERROR = 0, DTD_ABORTED = 1, DTD_FAILED = 2 };

    VersionData version_data;
    PathInfo path_info;
    QString location;     // the local file to be written
    uint64_t progess = 0; // bytes received (spelled so by the page that reads it)
    uint64_t total = 0;
    uint64_t task_id = 0;
    Status status = DTD_DOING;
    Error error = DTD_NO_ERROR;
};

Q_DECLARE_METATYPE(VersionData)
Q_DECLARE_METATYPE(PathInfo)
Q_DECLARE_METATYPE(DownloadTaskData)
Q_DECLARE_METATYPE(QList<DownloadTaskData>)
