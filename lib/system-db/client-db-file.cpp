#include "lib/system-db/client-db-file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/log/logger.h"
#include "lib/sqlite/sqlite-statement.h"

namespace {

// Other programs (the file-manager extension, an upgrade step) may hold the
// file's lock for a while.
constexpr int kBusyTimeoutMs = 300000;

// Empty when the file is sound, else what quick_check or SQLite reported.
std::string SoundnessProblem(sqlite3* db)
{
    SqliteStatement check(db, "PRAGMA quick_check;");
    int rc = check.step();
    if (rc != SQLITE_ROW)
        return check.errorMessage();
    const ustring first = check.textAt(0);
    if (first != "ok")
        return "quick_check: " + first.str();
    rc = check.step();
    return rc == SQLITE_DONE ? std::string() : std::string(check.errorMessage());
}

// Empty when the file holds no tables or our marker table, else why not.
std::string OwnershipProblem(sqlite3* db, const char* owner_table)
{
    SqliteStatement tables(
        db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
            "ESCAPE '\\' ORDER BY name;");
    ustring names;
    int rc;
    while ((rc = tables.step()) == SQLITE_ROW) {
        const ustring name = tables.textAt(0);
        if (name == owner_table)
            return std::string();
        names += names.empty() ? "" : ", ";
        names += name;
    }
    if (rc != SQLITE_DONE)
        return tables.errorMessage();
    if (names.empty())
        return std::string();
    return "not a database of this client (tables: " + names.str() + ")";
}

// Takes group and other rights away from the file itself, never from what a
// link at the path points to.
void MakePrivate(const ustring& path, const char* comp)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 &&
        ::fchmod(fd, st.st_mode & 0700) != 0)
        LOG_WARNING(comp, "cannot make '%s' private: %s", path.c_str(), strerror(errno));
    ::close(fd);
}

} // namespace

int OpenClientDatabase(const ustring& path, const char* owner_table, const char* label, const char* comp,
                       SqliteConnection& db)
{
    // SQLite would open an empty name as a private temporary database.
    if (path.empty()) {
        LOG_ERROR(comp, "%s: Failed to open database at '%s'. [%d] %s", label, path.c_str(), SQLITE_CANTOPEN,
                  sqlite3_errstr(SQLITE_CANTOPEN));
        return -1;
    }
    SqliteConnection opened;
    const int rc = opened.open(path);
    if (rc != SQLITE_OK) {
        LOG_ERROR(comp, "%s: Failed to open database at '%s'. [%d] %s", label, path.c_str(), rc,
                  opened.openError().c_str());
        return -1;
    }
    sqlite3_busy_timeout(opened.get(), kBusyTimeoutMs);

    std::string problem = SoundnessProblem(opened.get());
    if (problem.empty())
        problem = OwnershipProblem(opened.get(), owner_table);
    if (!problem.empty()) {
        LOG_ERROR(comp, "%s: Refused database at '%s': %s", label, path.c_str(), problem.c_str());
        return -1;
    }
    MakePrivate(path, comp);
    db = std::move(opened);
    return 0;
}
