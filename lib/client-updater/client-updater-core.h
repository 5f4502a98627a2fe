#pragma once

#include "ustring/ustring.h"

// Brings the per-user data that earlier client releases left under
// "~/.Driftvale" to the layout of this release, once at start-up, before
// the client opens its databases or starts the sync daemon.
class ClientUpdaterCore {
public:
    ClientUpdaterCore();

    // 0 when the data is current (or there is none yet), -1 when it could
    // not be upgraded; a later start carries on from the last finished step.
    int Update();

    int RemoveOldFiles();
    int RemoveWinOldFiles();
    int RemoveLinuxOldFiles();
    int RemoveMacOldFiles();
    // Removes the session folders of sessions that are no longer stored.
    int RemoveTrashedSessionFiles();

private:
    ustring m_DVPath;
    ustring m_DVDataPath;
    ustring m_slash;
};
