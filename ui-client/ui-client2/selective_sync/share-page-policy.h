#pragma once

#include <cstdint>

#include <QString>

#include "lib/filterlist/black-list2.h"
#include "ustring/ustring.h"

// What the selective-sync dialog asks of the window that opens it: the
// task's session and folder, and in the wizard the share's kept filter.
class SharePagePolicy {
public:
    virtual ~SharePagePolicy() = default;
    virtual uint64_t getSessionRowId() = 0;
    virtual ustring getSyncfolder() = 0;
    virtual int checkDir(QString path) = 0;
    // Takes the filter the dialog made for the share.
    virtual void updateFilter(const BlackList2& filter) { static_cast<void>(filter); }
    // Copies the share's kept filter into filter.
    virtual void copyFilter(BlackList2& filter) { static_cast<void>(filter); }
};
