#include "lib/client-updater/updater-db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>

#include "lib/fs/fs.h"
#include "lib/log/logger.h"

namespace {

std::atomic<UpdaterPointHook> g_point_hook{nullptr};

// Copies all pages of from into to in one write transaction of to.
int Backup(sqlite3* to, sqlite3* from)
{
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (backup == nullptr)
        return sqlite3_errcode(to);
    const int step = sqlite3_backup_step(backup, -1);
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE)
        return step;
    return finish;
}

} // namespace

int UpdaterOpenDatabase(const ustring& path, SqliteConnection& db)
{
    const int rc = db.openExisting(path);
    if (rc == SQLITE_OK)
        sqlite3_busy_timeout(db.get(), kUpdaterBusyTimeoutMs);
    return rc;
}

int RemoveDatabaseFiles(const ustring& path)
{
    int result = 0;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        if (FSRemove(path + suffix) != 0)
            result = -1;
    }
    return result;
}

void MakeDatabasePrivate(const ustring& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600)
        chmod(path.c_str(), 0600);
}

int CopyDatabase(const ustring& src, const ustring& copy, const char* comp)
{
    SqliteConnection from;
    if (UpdaterOpenDatabase(src, from) != SQLITE_OK) {
        LOG_ERROR(comp, "cannot open '%s' to copy it: %s", src.c_str(), from.openError().c_str());
        return -1;
    }
    if (RemoveDatabaseFiles(copy) != 0) {
        LOG_ERROR(comp, "cannot remove the old working copy '%s'", copy.c_str());
        return -1;
    }
    SqliteConnection to;
    if (to.open(copy) != SQLITE_OK) {
        LOG_ERROR(comp, "cannot create '%s': %s", copy.c_str(), to.openError().c_str());
        return -1;
    }
    sqlite3_busy_timeout(to.get(), kUpdaterBusyTimeoutMs);
    const int rc = Backup(to.get(), from.get());
    if (rc != SQLITE_OK) {
        LOG_ERROR(comp, "cannot copy '%s' to '%s': %s (%d)", src.c_str(), copy.c_str(), sqlite3_errstr(rc),
                  rc);
        to.close();
        RemoveDatabaseFiles(copy);
        return -1;
    }
    UpdaterPoint("copy");
    return 0;
}

int ReplaceDatabase(const ustring& copy, const ustring& target, const char* comp)
{
    SqliteConnection from;
    SqliteConnection to;
    if (UpdaterOpenDatabase(copy, from) != SQLITE_OK) {
        LOG_ERROR(comp, "cannot open '%s': %s", copy.c_str(), from.openError().c_str());
        return -1;
    }
    if (UpdaterOpenDatabase(target, to) != SQLITE_OK) {
        LOG_ERROR(comp, "cannot open '%s': %s", target.c_str(), to.openError().c_str());
        return -1;
    }
    const int rc = Backup(to.get(), from.get());
    if (rc != SQLITE_OK) {
        LOG_ERROR(comp, "cannot write '%s' into '%s': %s (%d)", copy.c_str(), target.c_str(),
                  sqlite3_errstr(rc), rc);
        return -1;
    }
    to.close();
    from.close();
    MakeDatabasePrivate(target);
    UpdaterPoint("replace");
    if (RemoveDatabaseFiles(copy) != 0)
        LOG_WARNING(comp, "cannot remove the working copy '%s'", copy.c_str());
    UpdaterPoint("remove");
    return 0;
}

void SetUpdaterPointHook(UpdaterPointHook hook)
{
    g_point_hook.store(hook);
}

void UpdaterPoint(const char* point)
{
    if (const UpdaterPointHook hook = g_point_hook.load())
        hook(point);
}
