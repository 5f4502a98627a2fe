/*
 * Puts a VFS in front of SQLite's default one so that writes and syncs can be made to fail by
 * rule. Open lays out our file object with the base VFS's object behind it and gives SQLite a
 * method table. Each function in that table finds the base file through Base() and forwards to it;
 * Write and Sync ask g_faults first, while truncation and shared memory are not subject to rules.
 * g_faults and g_base are shared by every file opened here and must be set before the first one
 * opens.
 */
#include "lib/sqlite/sqlite-fault-vfs.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "lib/localfs/faulty-local-fs.h"

namespace {

FaultyLocalFs* g_faults = nullptr;
sqlite3_vfs* g_base = nullptr;

// The base VFS's file lies right behind ours.
struct FaultFile {
    // Must stay the first member: SQLite passes a sqlite3_file pointer, and Of() casts that same
    // address back to FaultFile.
    sqlite3_file file;
    // A pointer, because SQLite supplies raw memory and runs no constructor or destructor on it.
    // Open creates the string and Close deletes it.
    std::string* path;
    sqlite3_file* Base() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

FaultFile* Of(sqlite3_file* f)
{
    return reinterpret_cast<FaultFile*>(f);
}

sqlite3_file* Base(sqlite3_file* f)
{
    return Of(f)->Base();
}

int Close(sqlite3_file* f)
{
    const int rc = Base(f)->pMethods->xClose(Base(f));
    // Deleted even when the base close fails, since SQLite does not close the same file twice. The
    // FaultFile itself is SQLite's memory and is not freed here.
    delete Of(f)->path;
    return rc;
}

int Read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset)
{
    return Base(f)->pMethods->xRead(Base(f), data, amount, offset);
}

int Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset)
{
    // The rule is asked before the base is called, so a failed write leaves the file unchanged.
    // Faults are negative errno values: -ENOSPC gives SQLITE_FULL, -EIO gives SQLITE_IOERR_WRITE,
    // and 0 lets the write through.
    const int fault = g_faults->FaultFor(FaultyLocalFs::Op::kWrite, *Of(f)->path);
    if (fault == -ENOSPC || fault == -EDQUOT)
        return SQLITE_FULL;
    if (fault < 0)
        return SQLITE_IOERR_WRITE;
    return Base(f)->pMethods->xWrite(Base(f), data, amount, offset);
}

int Truncate(sqlite3_file* f, sqlite3_int64 size)
{
    return Base(f)->pMethods->xTruncate(Base(f), size);
}

int Sync(sqlite3_file* f, int flags)
{
    if (g_faults->FaultFor(FaultyLocalFs::Op::kFsync, *Of(f)->path) < 0)
        return SQLITE_IOERR_FSYNC;
    return Base(f)->pMethods->xSync(Base(f), flags);
}

int FileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return Base(f)->pMethods->xFileSize(Base(f), size);
}

int Lock(sqlite3_file* f, int level)
{
    return Base(f)->pMethods->xLock(Base(f), level);
}

int Unlock(sqlite3_file* f, int level)
{
    return Base(f)->pMethods->xUnlock(Base(f), level);
}

int CheckReservedLock(sqlite3_file* f, int* out)
{
    return Base(f)->pMethods->xCheckReservedLock(Base(f), out);
}

int FileControl(sqlite3_file* f, int op, void* arg)
{
    return Base(f)->pMethods->xFileControl(Base(f), op, arg);
}

int SectorSize(sqlite3_file* f)
{
    return Base(f)->pMethods->xSectorSize(Base(f));
}

int DeviceCharacteristics(sqlite3_file* f)
{
    return Base(f)->pMethods->xDeviceCharacteristics(Base(f));
}

int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out)
{
    return Base(f)->pMethods->xShmMap(Base(f), region, size, extend, out);
}

int ShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    return Base(f)->pMethods->xShmLock(Base(f), offset, n, flags);
}

void ShmBarrier(sqlite3_file* f)
{
    Base(f)->pMethods->xShmBarrier(Base(f));
}

int ShmUnmap(sqlite3_file* f, int remove)
{
    return Base(f)->pMethods->xShmUnmap(Base(f), remove);
}

int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out)
{
    return Base(f)->pMethods->xFetch(Base(f), offset, amount, out);
}

int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page)
{
    return Base(f)->pMethods->xUnfetch(Base(f), offset, page);
}

// The order is that of SQLite's struct. The leading 3 is the interface version: version 2 added
// the Shm methods, version 3 Fetch and Unfetch.
const sqlite3_io_methods kMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

sqlite3_io_methods OfVersion(int version)
{
    sqlite3_io_methods methods = kMethods;
    methods.iVersion = version;
    return methods;
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags)
{
    FaultFile* file = Of(f);
    // SQLite calls xClose after a failed open if pMethods is set, so it stays null until the file
    // is complete.
    file->file.pMethods = nullptr;
    const int rc = g_base->xOpen(g_base, name, file->Base(), flags, out_flags);
    if (rc != SQLITE_OK)
        return rc;
    // SQLite passes a null name for a temporary file, and a std::string must not be built from
    // null.
    file->path = new (std::nothrow) std::string(name ? name : "");
    if (!file->path) {
        // SQLite will not close this file, as our pMethods is still null, so the base file that
        // did open is closed here.
        file->Base()->pMethods->xClose(file->Base());
        return SQLITE_NOMEM;
    }
    // A base file without the methods of a later version gets none of them
    // here either.
    static const sqlite3_io_methods kByVersion[] = {OfVersion(1), OfVersion(2), OfVersion(3)};
    const int version = file->Base()->pMethods->iVersion;
    // Clamps the version to the table: 0 or 1 picks entry 0, 2 picks entry 1, and 3 or more picks
    // entry 2. The table is static because open files keep pointing into it.
    file->file.pMethods = &kByVersion[version < 1 ? 0 : version > 3 ? 2 : version - 1];
    return SQLITE_OK;
}

} // namespace

void InstallSqliteFaults(FaultyLocalFs& faults)
{
    g_faults = &faults;
    // Must be looked up before the registration below. A second call would find our own VFS as the
    // base, and Open would then call itself without end.
    g_base = sqlite3_vfs_find(nullptr);
    static sqlite3_vfs vfs;
    vfs = *g_base;
    vfs.zName = "dv-faults";
    // SQLite allocates this many bytes per open file, which makes room for the base's object
    // behind ours.
    vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + g_base->szOsFile;
    vfs.xOpen = Open;
    sqlite3_vfs_register(&vfs, 1);
}
