/*
 * Changes a database by way of a working copy, so that a failed edit never touches the original.
 * EditThroughWorkingCopy calls CopyDatabase, runs the caller's edit on the copy in a transaction,
 * then has ReplaceDatabase write the result back. Both directions use SQLite's backup interface,
 * which respects locks held by other processes. UpdaterPoint reports each stage reached to a hook
 * that the whole process shares.
 */
#include "lib/client-updater/updater-db.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "lib/fs/fs.h"
#include "lib/fsbase/atomic-file.h"
#include "lib/log/logger.h"
#include "lib/sqlite/sqlite-transaction.h"

namespace {

std::atomic<UpdaterPointHook> g_point_hook{nullptr};

// Copies all pages of from into to in one write transaction of to.
int Backup(sqlite3* to, sqlite3* from)
{
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (backup == nullptr)
        return sqlite3_errcode(to);
    // A page count of -1 copies everything in one step, so no other writer can change the source
    // between two parts of the copy.
    const int step = sqlite3_backup_step(backup, -1);
    // Finish must run even after a failed step, since it releases the backup object. The step's
    // own code is returned first because it tells where the copy stopped.
    const int finish = sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE)
        return step;
    return finish;
}

// The texts of a caller's failure lines are formats of its own.
std::string FormatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The first vsnprintf only measures and uses up args, so the second one needs its own copy. A
    // text of 5 characters is written with size 6, the last byte being the terminator.
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    return text;
}

} // namespace

int UpdaterOpenDatabase(const ustring& path, SqliteConnection& db)
{
    // The timeout can be set only on an open connection. Without it SQLite gives up at once when
    // another process holds the lock.
    const int rc = db.openExisting(path);
    if (rc == SQLITE_OK)
        sqlite3_busy_timeout(db.get(), kUpdaterBusyTimeoutMs);
    return rc;
}

// The side files go too: a journal or WAL left from an earlier copy could be applied to a new
// database of the same name. A failure does not stop the loop, so as much as possible is removed.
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
    // lstat looks at the path itself, so a symbolic link is not a regular file here and its target
    // keeps its mode.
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
    // Done only after the source has opened, so a missing source leaves an earlier copy alone. Old
    // pages must be gone before the new copy is created.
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
        // The connection is closed first so that SQLite has let go of the files before they are
        // deleted.
        to.close();
        RemoveDatabaseFiles(copy);
        return -1;
    }
    UpdaterPoint("copy");
    return 0;
}

// Writes the pages into the existing target instead of renaming the copy over it. Processes that
// have the target open keep looking at the same file, and a failed backup is rolled back to the
// old content. The target must already exist.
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
    // The target already holds the new content, so a copy that cannot be removed is a warning and
    // the result stays 0.
    if (RemoveDatabaseFiles(copy) != 0)
        LOG_WARNING(comp, "cannot remove the working copy '%s'", copy.c_str());
    UpdaterPoint("remove");
    return 0;
}

int EditThroughWorkingCopy(const ustring& db_path, const ustring& copy_path,
                           const WorkingCopyMessages& messages, const DatabaseEdit& edit, const char* comp)
{
    if (CopyDatabase(db_path, copy_path, comp) != 0) {
        LOG_ERROR(comp, "%s", FormatText(messages.copy_failed, db_path.c_str(), copy_path.c_str()).c_str());
        return -1;
    }
    int result = -1;
    {
        // The inner block ends the transaction and closes this connection before the copy is
        // written back or deleted.
        SqliteConnection db;
        const int rc = UpdaterOpenDatabase(copy_path, db);
        if (rc != SQLITE_OK) {
            LOG_ERROR(comp, "%s", FormatText(messages.open_failed, db.openError().c_str(), rc).c_str());
        } else {
            SqliteTransaction transaction(db.get(), SqliteTransaction::kImmediate, comp);
            // edit runs inside the open transaction, so it must not begin or commit one itself. If
            // it fails, commit is skipped and the copy is thrown away below.
            if (transaction.status() != SQLITE_OK || edit(db) != 0 || transaction.commit() != SQLITE_OK) {
                if (messages.edit_failed != nullptr)
                    LOG_ERROR(comp, "%s",
                              FormatText(messages.edit_failed, db.errorMessage(), sqlite3_errcode(db.get()))
                                  .c_str());
            } else if (messages.compact_failed != nullptr && db.exec("ANALYZE; VACUUM;") != SQLITE_OK) {
                // Compacting comes after the commit because VACUUM cannot run inside a
                // transaction. Its failure also gives up the copy, although the edit was committed
                // there.
                LOG_ERROR(comp, "%s",
                          FormatText(messages.compact_failed, db.errorMessage(), sqlite3_errcode(db.get()))
                              .c_str());
            } else {
                result = 0;
            }
        }
    }
    if (result == 0) {
        UpdaterPoint("batch");
        if (ReplaceDatabase(copy_path, db_path, comp) != 0) {
            LOG_ERROR(comp, "%s",
                      FormatText(messages.rename_failed, copy_path.c_str(), db_path.c_str()).c_str());
            result = -1;
        }
    }
    // Runs on success and failure alike, and clears what ReplaceDatabase leaves behind when it
    // returns early.
    RemoveDatabaseFiles(copy_path);
    return result;
}

// Reads the whole file into memory before writing, so it suits small files. Reaching the end is
// normal; only bad() signals a read error, and then dst is not written.
int CopyPrivateFile(const ustring& src, const ustring& dst)
{
    std::ifstream in(src.c_str(), std::ios::binary);
    if (!in)
        return -1;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return -1;
    return WriteFileAtomic(dst, bytes.data(), bytes.size(), 0600) == 0 ? 0 : -1;
}

void SetUpdaterPointHook(UpdaterPointHook hook)
{
    g_point_hook.store(hook);
}

void UpdaterPoint(const char* point)
{
    // The hook is loaded once, so the pointer tested is the one called even if another thread
    // replaces it in between.
    if (const UpdaterPointHook hook = g_point_hook.load())
        hook(point);
}
