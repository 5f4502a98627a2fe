#pragma once

#include "client/core/dispatcher/error-callback.h"

// Queues a folder's own event again once its contents have been dealt with:
// after a scan with the stat flags, an upload when the folder is there and a
// forced download when it is not (a folder the server removed is uploaded
// anew); otherwise the event itself, with the folder flag alone, on the side
// it came from.
class CreateDirSelfEventCallback : public ErrorCallback {
public:
    CreateDirSelfEventCallback() = default;

    void Exec(EventContext& context) override;
    static void CreateDirSelfEvent(EventContext& context);

private:
    // A folder the server removed but the disk keeps (its contents held
    // unsynced work) no longer counts as synced, so that its upload is
    // sent.
    static void ForgetRemovedFolder(EventContext& context);
};
