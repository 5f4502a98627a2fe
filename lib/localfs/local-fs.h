#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "ustring/ustring.h"

// The file-system calls of the daemon's local write path: what the
// handlers, the placement, received file regions, the delta engine and the
// event store open,
// write, sync, move, make, remove and examine. Each answers as its system
// call does, with -errno in place of -1 and errno: an fd, a count or 0.
// An object serves every thread at once.
//
// The daemon's code reaches the process's one through Process() (the event
// context hands it to the handlers): the real calls, unless the start-up
// installed a wrapper such as FaultyLocalFs.
class LocalFs {
public:
    virtual ~LocalFs() = default;

    virtual int Open(const ustring& path, int flags, mode_t mode) = 0;
    virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
    // pwrite.
    virtual ssize_t WriteAt(int fd, const void* data, size_t size, off_t offset) = 0;
    virtual int Fsync(int fd) = 0;
    // renameat2: flags 0 (over what is at to), RENAME_NOREPLACE or
    // RENAME_EXCHANGE. Never across file systems: that is -EXDEV.
    virtual int Rename(const ustring& from, const ustring& to, unsigned flags) = 0;
    // A hard link; a link at from is linked as itself.
    virtual int Link(const ustring& from, const ustring& to) = 0;
    virtual int Mkdir(const ustring& path, mode_t mode) = 0;
    // unlink, or rmdir when folder.
    virtual int Remove(const ustring& path, bool folder) = 0;
    // lstat: a link is examined as itself, never followed.
    virtual int Lstat(const ustring& path, struct stat& st) = 0;

    // Open, fsync and close: a file, opened without following a link, or a
    // folder (where a file system cannot sync one, that counts as done).
    // 0 or -errno.
    int SyncFile(const ustring& path);
    int SyncFolder(const ustring& path);

    // The system's own calls.
    static LocalFs& Real();
    // The process's: Real() unless SetProcess installed another.
    static LocalFs& Process();
    // For the rest of the process, or until the next call: at start-up,
    // before a thread uses Process(); fs outlives its use.
    static void SetProcess(LocalFs& fs);

private:
    // Opens path read-only with flags, syncs and closes it.
    int SyncOpened(const ustring& path, int flags);
};
