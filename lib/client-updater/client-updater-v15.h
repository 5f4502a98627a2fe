#pragma once

#include "lib/client-updater/client-release-updater.h"

// Release 15 to 16: sessions and cached server views get a node id (the
// view id to begin with), the history starts anew, and every session's
// recycle bin table is rebuilt empty in the current layout.
class ClientUpdaterV15 : public ClientReleaseUpdater {
public:
    explicit ClientUpdaterV15(const ustring& data_path);
    bool update() override;

    // Rebuilds the recycle bin table of one event database; its other
    // tables, and rows that sit only in its -wal, are kept.
    static bool updateSessionEventDB(const ustring& event_db_path);

private:
    bool run();
    bool removeHistoryDatabase();
    bool updateSessions();
};
