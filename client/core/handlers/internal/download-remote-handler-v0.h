#pragma once

#include "client/core/handlers/internal/download-handler-base.h"

// A server change downloaded from a server older than build 3112: the same
// work as DownloadRemoteHandler without the access gate; the root folder is
// left unrecorded, every filtered event of a system rule is dropped, and the
// prepared reply has no owner, ACL or share records.
class DownloadRemoteHandlerV0 : public DownloadHandlerBase {
public:
    // The first server build the current download handler serves.
    static constexpr long kFirstBuild = 3112;

    DownloadRemoteHandlerV0() : DownloadHandlerBase(false) {}

    int Handle() override;

    int HandleFilteredEvent(int filter_type);
    // Whether the event was the root folder's, then done with unrecorded.
    bool HandleDownloadRootFolder();

protected:
    bool FilterEvent() override;
};
