#pragma once

#include <cstdint>
#include <dirent.h>
#include <memory>

#include "ustring/ustring.h"

// Plain file-system operations over local paths. Each returns an integer
// code as listed with it; log lines go to the component "file_op_debug".

typedef enum _FILE_TYPE_tag {
    FT_ERR = 0,
    FT_FILE = 1,
    FT_DIR = 2,
    FT_SLINK = 3,
    FT_HLINK = 4,
    FT_DEV = 5,
    FT_FIFO = 6,
    FT_SOCK = 7
} FILE_TYPE;

typedef struct _FILE_INFO_tag {
    ustring path;
    ustring name;
    FILE_TYPE type = FT_ERR;
    uint32_t mtime = 0;
    uint64_t size = 0;
    bool isExist = false;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint32_t mode = 0;
} FILE_INFO;

// Compares existence, size, mtime, type, path and name (not owner or mode).
bool operator==(const FILE_INFO& a, const FILE_INFO& b);
bool operator!=(const FILE_INFO& a, const FILE_INFO& b);

struct DirStreamCloser {
    void operator()(DIR* dp) const { ::closedir(dp); }
};

typedef struct _DIR_HANDLE_tag {
    ustring path;
    int flag = 0; // 1 asks FSReadDir for the time and size of each entry
    std::unique_ptr<DIR, DirStreamCloser> dp;
} DIR_HANDLE;

typedef struct _DIR_ENTRY_tag {
    ustring name;
    FILE_TYPE type = FT_ERR;
    uint32_t mtime = 0;
    uint64_t size = 0;
} DIR_ENTRY;

// Passed as FSMKDirP's mode: 0777 less the umask.
constexpr unsigned FS_DEFAULT_MODE = static_cast<unsigned>(-1);

int FSInit(const ustring& path);
// The owner and group given to new folders; -1 (as unsigned) leaves that id alone.
void FSInitialize(uint32_t u, uint32_t g);
void FSChown(const ustring& path);

// lstat: 0, or -1 on failure or an unknown kind. A missing path gives 0 with
// isExist false, type FT_FILE and mtime the current time. path is the one
// asked for: resolving it would cost a readlink of every component on every
// stat, and no caller may act on a link's target anyway (FSGetRealPath
// serves those who need the resolved form).
int GetFileInfo(const ustring& path, FILE_INFO& info);
// -1 for an empty path, -2 when GetFileInfo fails, else 0.
int FSStat(const ustring& path, FILE_INFO& info, bool do_case_check = false);
// One state of a file at the kernel's own resolution: a write or a
// change of attributes between two stamps changes the change time even
// within one second, which FILE_INFO's mtime in seconds cannot show (two
// writes within one clock tick of the file system still look alike).
struct FileStamp {
    bool exists = false;
    uint64_t dev = 0;
    uint64_t ino = 0;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
};
bool operator==(const FileStamp& a, const FileStamp& b);
bool operator!=(const FileStamp& a, const FileStamp& b);
// The stamp of path, links not followed: 0 (also for a missing path, which
// has exists false), -1 for an empty path, -2 when lstat fails otherwise.
int FSStamp(const ustring& path, FileStamp& stamp);
// access(F_OK): links are followed, a dangling one does not exist.
bool IsFileExist(const ustring& path, bool do_case_check = false);
// Whether access(path, flag) is refused (EPERM or EACCES).
bool isFileLocked(const ustring& path, int flag);

// 0 (created, or already a folder), -1 (empty path, cannot stat, or not a
// folder there), -2 (creation failed).
int FSMKDir(const ustring& path, bool isCreateParent);
// Creates every missing folder along path; 0, or -1 with errno set. An
// explicit mode is given to each created folder exactly, without touching the
// process umask. endptr, when given, receives where in path the walk stopped.
int FSMKDirP(const ustring& path, const char** endptr = nullptr, bool blForceCreate = false,
             unsigned mode = FS_DEFAULT_MODE);
// Removes a file, a link or a folder with everything in it. 0 (also for a
// missing path), -1 (empty path, cannot stat), -3 (a removal failed, or a
// folder in the tree cannot be opened).
int FSRemove(const ustring& path, bool allowundo = false);
// 0, -1 (empty path), -2 (from missing), -3 (failed), -100 (name too long).
// Across file systems files, folder trees and symbolic links are moved by
// copying; any other kind of entry gives -3.
int FSRename(const ustring& from, const ustring& to, bool do_case_check = false);
// Copies the bytes of src to dst through a temporary beside dst that replaces
// it only once complete, so a failed copy leaves dst as it was. A new dst gets
// mode 0666 less the umask; an existing one keeps its mode and owner.
// 0, -1 (open, read or write failure, or src not removed), -2 (disk or quota full).
int FSCopy(const ustring& src, const ustring& dst, bool isDelOrigin = false);
// Creates a new empty file of mode 0644 in the folder prefix, not synced: 0
// or -1.
int FSMktemp(const ustring& prefix, ustring& path);
// A fresh random path in prefix, nothing created: 0, or -1 when empty.
int FSCreateTempPath(const ustring& prefix, ustring& path);
int FSUTime(const ustring& path, long atime, long mtime);

int FSOpenDir(const ustring& path, int flag, DIR_HANDLE& dh);
// As FSOpenDir, but a symbolic link at path is not followed: a tree walk
// opens each of its folders so and never leaves the tree. -1 also for a link.
int FSOpenTreeDir(const ustring& path, int flag, DIR_HANDLE& dh);
// 1 with the next entry ("." and ".." included), 0 at the end, -1 on failure.
int FSReadDir(DIR_HANDLE& dh, DIR_ENTRY& entry);
void FSCloseDir(DIR_HANDLE& dh);

bool FSTimeEqual(long a, long b);
// Whether path lies on NFS or CIFS.
bool isMountPoint(const ustring& path);
// Whether path lies on a FAT file system.
bool IsMSDOS(const ustring& path);
// realpath: 0, or -1 leaving path unchanged.
int FSGetRealPath(ustring& path);
