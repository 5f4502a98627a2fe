#pragma once

#include "lib/client-updater/client-release-updater.h"

// Release 14 to 15: sessions lose their attribute bits (only sessions in use
// on a stored connection stay, with their read-only bit as a column), bare
// connections go, the cached server views get their table, and every
// session's event and signature stores and the filter database are dropped
// so that the daemon rebuilds them; black lists stop syncing dot files.
class ClientUpdaterV14 : public ClientReleaseUpdater {
public:
    explicit ClientUpdaterV14(const ustring& data_path);
    bool update() override;

    // 0, or -1 when the black list of the conf folder cannot be read or
    // written; a missing black list is left alone.
    static int updateFilter(const ustring& conf_path);

private:
    bool run();
    bool removeAllDaemonSessionEnv();
    bool dropFilterEventTable();

    const ustring m_filter_db_path;
};
