#pragma once

#include <optional>

#include "client/core/handlers/internal/download-handler-base.h"

// A server creation or change downloaded into the sync folder: filters, the
// access gate, the root folder, echoes and fake events first; then the
// content is fetched (or found locally), placed and committed to the
// session's event database.
class DownloadRemoteHandler : public DownloadHandlerBase {
public:
    DownloadRemoteHandler() : DownloadHandlerBase(true) {}

    int Handle() override;

    int HandleFilteredEvent(int filter_type);
    // Nothing for an event that is not the root folder's; else the result
    // to end with once its record is written (0), or ERR_SYS.
    std::optional<int> HandleDownloadRootFolder();

protected:
    bool FilterEvent() override;

private:
    // Steps 3 to 6 of Handle: nothing to go on, or the result to end with.
    std::optional<int> CheckAccess();
};
