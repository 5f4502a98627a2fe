#pragma once

#include "lib/client-updater/client-updater-sequence.h"
#include "ustring/ustring.h"

// A step that takes "db/sys.sqlite" of the data folder from release N to
// N + 1. It edits the working copy "db/sys.sqlite.bak" and writes it back
// into "sys.sqlite" only when the whole step succeeded, together with the
// new release number, so a failed or killed step leaves the old release and
// runs again at the next start.
class ClientReleaseUpdater : public ClientSingleUpdater {
public:
    // N itself needs this step, a higher release skips it; anything lower,
    // or no readable release, cannot be upgraded from here.
    Status getClientStatus() const override;

protected:
    ClientReleaseUpdater(const ustring& data_path, int release);

    // Makes the working copy of the system database.
    bool backupSystemDB();
    // Runs a fixed script on the working copy in one transaction.
    bool runOnCopy(const char* script);
    // Stores N + 1 in the working copy.
    bool updateDBVersion();
    // Writes the working copy into the system database and removes it.
    bool commitSystemDB();
    // Removes the working copy of a step that failed.
    void discardCopy();

    const ustring m_data_path;
    const ustring m_sys_db_path;
    const ustring m_bak_sys_db_path;
    const int m_release;
};
