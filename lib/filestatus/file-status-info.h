#pragma once

#include "ustring/ustring.h"

// Kinds of path in the fileType column.
enum _SYNC_FILE_TYPE_tag1 { SFT_FILE1 = 0, SFT_DIR1 = 1 };

// Values of the syncStatus column; the file-manager extension picks its
// emblem from them.
enum __tag_FStatus_Info_Type {
    FSTAT_UNKNOWN = 0,
    FSTAT_SYNCED = 1,
    FSTAT_SYNCING = 2,
    FSTAT_UNSUPPORT = 3,
    FSTAT_READ_ONLY = 4,
    FSTAT_NO_PERM = 5,
    FSTAT_NUM_OF_TYPE = 6
};

// One row of the file status table as the code sees it.
struct FileStatusInfo {
    int fileType = SFT_FILE1;
    int syncStatus = FSTAT_UNKNOWN;
    ustring path;

    void clear()
    {
        fileType = 0;
        syncStatus = 0;
        path.clear();
    }
};
