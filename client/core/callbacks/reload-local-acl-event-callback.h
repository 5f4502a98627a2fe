#pragma once

#include "client/core/dispatcher/error-callback.h"
#include "ustring/ustring.h"

// Queues again the local changes held back by access rights at a path, once
// the rights may have changed: each recorded creation as an upload, each
// recorded removal as a forced download.
class ReloadLocalACLFilteredEventCallback : public ErrorCallback {
public:
    ReloadLocalACLFilteredEventCallback() = default;

    // FILTER_FLAG options of the read.
    void SetReloadAttribute(int flag) { reload_flag = flag; }
    void SetReloadPath(const ustring& path) { reload_path = path; }
    int GetReloadAttribute() const { return reload_flag; }
    const ustring& GetReloadPath() const { return reload_path; }

    void Exec(EventContext& context) override;

private:
    int reload_flag = 0;
    ustring reload_path;
};
