#pragma once

#include "client/core/handlers/download-handler-base.h"

// A server creation or change downloaded into the sync folder: filters, the
// access gate, the root folder, echoes and fake events first; then the
// content is fetched (or found locally), placed and committed to the
// session's event database.
class DownloadRemoteHandler : public DownloadHandlerBase {
public:
    DownloadRemoteHandler() : DownloadHandlerBase(true) {}

    int Handle() override;

    int HandleFilteredEvent(int filter_type);
    // 0 not a root-folder event, 1 handled, -1 failure.
    int HandleDownloadRootFolder();

protected:
    bool FilterEvent() override;

private:
    // Steps 3 to 6 of Handle: 0 to go on, or the result to end with.
    int CheckAccess(bool& done);
};
