#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "lib/sqlite/sqlite-connection.h"

// Resets one session's event database from the desktop client after its
// connection was upgraded: the event table starts again empty and the sync
// id goes back, so the daemon pulls the server's whole change list. Each
// call waits a bounded time for the daemon's lock, then fails.
class ConnectionUpdater {
public:
    // 0; a second call keeps the database already open. -1 when the file
    // does not exist (none is created) or cannot be opened.
    int Open(const std::string& db_path);
    int DropEventTable();
    // The event table, its indexes and its delete trigger as the event store
    // defines them; what exists already is kept.
    int InitializeEventTable();
    // 0 also when there is no 'sync_id' row (nothing changes then).
    int UpdateSyncdId(uint64_t sync_id);

private:
    int run(const char* what, int (*body)(sqlite3*, uint64_t), uint64_t value);

    std::string m_db_path;
    std::mutex m_mutex;
    SqliteConnection m_db;
};
