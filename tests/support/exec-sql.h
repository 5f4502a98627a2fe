#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace dvtest {

// Runs statements on the database file as another program would, on a
// connection of its own; throws when they fail.
inline void ExecSql(const std::string& db_path, const std::string& sql)
{
    sqlite3* db = nullptr;
    const int open_rc = sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    char* error = nullptr;
    const int rc = open_rc == SQLITE_OK ? sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) : open_rc;
    const std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error("sqlite on " + db_path + ": " + message + " (" + std::to_string(rc) + ")");
}

} // namespace dvtest
