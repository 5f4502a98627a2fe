/*
 * Implements the local file operations on top of POSIX calls: status, folders, removal, moving,
 * copying, temporary files and listings. GetFileInfo looks at a path with lstat, so removal and
 * moving treat a symbolic link as an object of its own. Trees are handled by mutual recursion:
 * FSRemove with RemoveFolderTree, and FSRename with MoveFolderAcross once a plain rename reports
 * another file system. The owner ids stored by FSInitialize are shared by the whole process and
 * applied to folders made here.
 */
#include "lib/fs/fs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "lib/fsbase/atomic-file.h"
#include "lib/fsbase/tmp-name-gen.h"
#include "lib/fsbase/unique-name.h"
#include "lib/log/logger.h"
#include "libquilcat/lib/io/unique-fd.h"

using DriftvaleApplication::UniqueFd;

namespace {

const char kFileOpLog[] = "file_op_debug";
const uint32_t kUnsetId = static_cast<uint32_t>(-1);
// 32 MiB (32 * 1024 * 1024). Each running FSCopy holds one heap buffer of this size, so parallel
// copies add up.
const size_t kCopyChunk = 33554432;
const size_t kMaxRealPath = 8191;
// The "/XXXXXX" that FSMktemp appends counts too: lengths of 4096 and more are refused, so the
// longest folder path accepted has length 4088.
const size_t kMaxTempPattern = 4096;
// statfs types compared in 32 bits: f_type is as wide as a long, which is
// 32 bits on the x86 desktops this runs on.
const uint32_t kNfsMagic = 0x6969;
// The top bit is set, so a signed 32-bit f_type holds this as a negative number; casting f_type to
// uint32_t makes the two comparable.
const uint32_t kCifsMagic = 0xFF534D42;
const uint32_t kMsdosMagic = 0x4D44;

// Read without a lock by FSChown and MakeFolderStep, so FSInitialize has to run before other
// threads make folders. With both ids unset no ownership is changed.
uint32_t g_uid = kUnsetId;
uint32_t g_gid = kUnsetId;

bool IsDiskFull(int err)
{
    // A used-up quota counts as a full disk, so FSCopy answers -2 for either.
    return err == ENOSPC || err == EDQUOT;
}

bool IsDotOrDotDot(const char* name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Opens a folder for walking its entries without following a link put in its
// place since it was examined, so a tree walk never leaves the tree.
std::unique_ptr<DIR, DirStreamCloser> OpenTreeFolder(const ustring& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* dp = ::fdopendir(fd);
    // On success the stream owns fd and closes it; only after a failed fdopendir must it be closed
    // here.
    if (!dp)
        ::close(fd);
    return std::unique_ptr<DIR, DirStreamCloser>(dp);
}

FILE_TYPE TypeOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return FT_FILE;
    if (S_ISDIR(mode))
        return FT_DIR;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FT_DEV;
    if (S_ISLNK(mode))
        return FT_SLINK;
    if (S_ISFIFO(mode))
        return FT_FIFO;
    if (S_ISSOCK(mode))
        return FT_SOCK;
    return FT_ERR;
}

// Uses what the listing itself says, without a stat. DT_UNKNOWN, which some file systems report,
// ends up as FT_ERR.
FILE_TYPE TypeOfDirent(unsigned char d_type)
{
    switch (d_type) {
    case DT_FIFO:
        return FT_FIFO;
    case DT_CHR:
    case DT_BLK:
        return FT_DEV;
    case DT_DIR:
        return FT_DIR;
    case DT_REG:
        return FT_FILE;
    case DT_LNK:
        return FT_SLINK;
    case DT_SOCK:
        return FT_SOCK;
    default:
        return FT_ERR;
    }
}

// One step of FSMKDirP: makes sure prefix is a folder.
int MakeFolderStep(const std::string& prefix, bool last, bool force, unsigned mode)
{
    struct stat st;
    // stat follows links, so a link to a folder is accepted as a step of the path.
    if (::stat(prefix.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return 0;
        if (!force) {
            // errno tells the caller whether the path itself is taken by something else (EEXIST)
            // or one of its parents is (ENOTDIR).
            errno = last ? EEXIST : ENOTDIR;
            return -1;
        }
        // With force, whatever stands in the way is deleted so that a folder can take its name.
        if (::unlink(prefix.c_str()) != 0)
            return -1;
    }
    const bool explicit_mode = mode != FS_DEFAULT_MODE;
    if (::mkdir(prefix.c_str(), explicit_mode ? static_cast<mode_t>(mode) : 0777) != 0) {
        // Another thread or process may have made the folder between the stat and the mkdir, which
        // counts as success. The error of mkdir is kept aside because the second stat may
        // overwrite errno.
        const int err = errno;
        if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return 0;
        errno = err;
        return -1;
    }
    // mkdir applied the umask; the caller asked for this exact mode. Setting
    // it afterwards leaves the process umask alone, which other threads rely
    // on for every file they create meanwhile.
    if (explicit_mode && ::chmod(prefix.c_str(), static_cast<mode_t>(mode)) != 0)
        return -1;
    // When just one id is set, the effective id of the process stands in for the other. A refused
    // chown is logged and the step still succeeds.
    if (g_uid != kUnsetId || g_gid != kUnsetId) {
        const uid_t u = g_uid != kUnsetId ? g_uid : ::geteuid();
        const gid_t g = g_gid != kUnsetId ? g_gid : ::getegid();
        if (::chown(prefix.c_str(), u, g) != 0)
            LOG_DEBUG(kFileOpLog, "FSMKDirP: chown(%s): %s", prefix.c_str(), strerror(errno));
    }
    return 0;
}

// Empties the folder entry by entry through FSRemove, which comes back here for subfolders, and
// then removes it. The first failure ends the walk with -3, and what was deleted by then stays
// deleted. One listing is open per level of depth; the inner block closes it before rmdir.
int RemoveFolderTree(const ustring& path)
{
    {
        auto dp = OpenTreeFolder(path);
        if (!dp) {
            LOG_ERROR(kFileOpLog, "FSRemove: Failed to open directory '%s'. %s", path.c_str(),
                      strerror(errno));
            return -3;
        }
        while (struct dirent* de = ::readdir(dp.get())) {
            if (IsDotOrDotDot(de->d_name))
                continue;
            if (FSRemove(path + "/" + de->d_name) < 0)
                return -3;
        }
    }
    return ::rmdir(path.c_str()) == 0 ? 0 : -3;
}

// Moves a symbolic link across file systems: the same link is made beside
// the target under a temporary name, renamed over it, and the source removed.
int MoveLinkAcross(const ustring& from, const ustring& to)
{
    std::vector<char> target(256);
    for (;;) {
        const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0)
            return -errno;
        // readlink cuts a long target silently and adds no terminator, so a completely filled
        // buffer may hold only part of it. A target of 300 bytes fills the first 256, the buffer
        // grows to 512, and 300 < 512 then proves it complete.
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            break;
        }
        target.resize(target.size() * 2);
    }
    target.push_back('\0');
    ustring temp;
    const int r = MakeUnique(
        FolderOf(to), ".tmp-",
        [&target](const ustring& candidate) {
            return ::symlink(target.data(), candidate.c_str()) == 0 ? 0 : -errno;
        },
        temp);
    if (r < 0)
        return r;
    if (::rename(temp.c_str(), to.c_str()) != 0) {
        // Saved because the unlink that clears away the temporary link may change errno.
        const int err = errno;
        ::unlink(temp.c_str());
        return -err;
    }
    return ::unlink(from.c_str()) == 0 ? 0 : -errno;
}

// Makes the target folder and moves each entry with FSRename, then removes the emptied source.
// FSMKDir accepts an existing folder, so the two trees merge. A failure stops at once and can
// leave the tree divided between both places.
int MoveFolderAcross(const ustring& from, const ustring& to, bool do_case_check)
{
    if (FSMKDir(to, true) < 0)
        return -3;
    {
        auto dp = OpenTreeFolder(from);
        if (!dp) {
            LOG_ERROR(kFileOpLog, "FSRename: Failed to open directory '%s'. %s", from.c_str(),
                      strerror(errno));
            return -3;
        }
        while (struct dirent* de = ::readdir(dp.get())) {
            if (IsDotOrDotDot(de->d_name))
                continue;
            if (FSRename(from + "/" + de->d_name, to + "/" + de->d_name, do_case_check) < 0)
                return -3;
        }
    }
    return ::rmdir(from.c_str()) == 0 ? 0 : -3;
}

// Gives the new copy the mode and owner of the file it replaces, as writing
// into that file in place would have kept them.
void KeepModeOf(const ustring& dst, int fd)
{
    struct stat st;
    // Only an existing regular file passes on its mode and owner; when dst is missing or a link,
    // the new copy keeps what it was created with.
    if (::lstat(dst.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    // The mask drops the file type bits: 0100644 becomes 0644.
    if (::fchmod(fd, st.st_mode & 07777) != 0)
        LOG_DEBUG(kFileOpLog, "CopyFile: fchmod(%s): %s", dst.c_str(), strerror(errno));
    // Skipped when the owner already matches the process. Like the mode, a refused change is only
    // logged and the copy goes on.
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0)
        LOG_DEBUG(kFileOpLog, "CopyFile: fchown(%s): %s", dst.c_str(), strerror(errno));
}

int StatFs(const ustring& path, const char* what, struct statfs& sfs)
{
    if (::statfs(path.c_str(), &sfs) == 0)
        return 0;
    LOG_ERROR(kFileOpLog, "%s: Failed to get file system info '%s'. %s", what, path.c_str(), strerror(errno));
    return -1;
}

} // namespace

// Owner, group and mode are left out, so two states that differ only in permissions compare equal.
// FileStamp does notice such a change, through the ctime.
bool operator==(const FILE_INFO& a, const FILE_INFO& b)
{
    return a.isExist == b.isExist && a.size == b.size && a.mtime == b.mtime && a.type == b.type &&
           a.path == b.path && a.name == b.name;
}

bool operator!=(const FILE_INFO& a, const FILE_INFO& b)
{
    return !(a == b);
}

int FSInit(const ustring&)
{
    return 0;
}

void FSInitialize(uint32_t u, uint32_t g)
{
    g_uid = u;
    g_gid = g;
}

void FSChown(const ustring& path)
{
    if (g_uid == kUnsetId && g_gid == kUnsetId)
        return;
    // An id still at kUnsetId is (uint32_t)-1, which chown takes as leaving that id unchanged.
    if (::chown(path.c_str(), g_uid, g_gid) != 0)
        LOG_DEBUG(kFileOpLog, "FSChown: chown(%s): %s", path.c_str(), strerror(errno));
}

// A missing path is a success, not an error: callers must check isExist. Other lstat failures, and
// a type that TypeOfMode does not know, return -1.
int GetFileInfo(const ustring& path, FILE_INFO& info)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return -1;
        info.isExist = false;
        // A missing file reads as an empty regular file changed just now.
        info.mtime = static_cast<uint32_t>(::time(nullptr));
        info.path = path;
        info.size = 0;
        info.type = FT_FILE;
        info.uid = 0;
        info.gid = 0;
        info.mode = 0;
        return 0;
    }
    info.isExist = true;
    info.mtime = static_cast<uint32_t>(st.st_mtime);
    info.size = static_cast<uint64_t>(st.st_size);
    info.uid = st.st_uid;
    info.gid = st.st_gid;
    info.mode = st.st_mode;
    info.path = path;
    info.type = TypeOfMode(st.st_mode);
    return info.type == FT_ERR ? -1 : 0;
}

// Separates the two failures: -1 for an empty path, -2 when the status cannot be taken. A missing
// path still gives 0.
int FSStat(const ustring& path, FILE_INFO& info, bool)
{
    if (path.empty())
        return -1;
    return GetFileInfo(path, info) == 0 ? 0 : -2;
}

bool operator==(const FileStamp& a, const FileStamp& b)
{
    return a.exists == b.exists && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           a.mtime_ns == b.mtime_ns && a.ctime_ns == b.ctime_ns;
}

bool operator!=(const FileStamp& a, const FileStamp& b)
{
    return !(a == b);
}

int FSStamp(const ustring& path, FileStamp& stamp)
{
    stamp = FileStamp();
    if (path.empty())
        return -1;
    struct stat st;
    // A missing path gives 0 with the cleared stamp, so a file that appears or vanishes compares
    // as changed; other errors give -2.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? 0 : -2;
    // One number per time, fine enough to tell apart changes within a second: 2 s and 5 ns become
    // 2000000005. Widening to 64 bits first keeps the product from overflowing where time_t has
    // 32.
    const auto ns = [](const struct timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
    stamp.exists = true;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.mtime_ns = ns(st.st_mtim);
    stamp.ctime_ns = ns(st.st_ctim);
    return 0;
}

bool IsFileExist(const ustring& path, bool)
{
    // access follows links, so a link whose target is gone counts as missing here, though
    // GetFileInfo reports it as existing.
    return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

bool isFileLocked(const ustring& path, int flag)
{
    // Other failures do not count as locked; a missing file gives false.
    return ::access(path.c_str(), flag) != 0 && (errno == EPERM || errno == EACCES);
}

int FSMKDir(const ustring& path, bool isCreateParent)
{
    if (path.empty())
        return -1;
    FILE_INFO info;
    if (GetFileInfo(path, info) != 0) {
        LOG_ERROR(kFileOpLog, "FSMKDir: Failed to to file info '%s'", path.c_str());
        return -1;
    }
    if (info.isExist) {
        // The type comes from lstat, so a link is refused even when it leads to a folder.
        if (info.type == FT_DIR)
            return 0;
        LOG_ERROR(kFileOpLog, "FSMKDir: Create a folder but local file system is not directory '%s' (%d)",
                  path.c_str(), info.type);
        return -1;
    }
    const int r = isCreateParent ? FSMKDirP(path) : ::mkdir(path.c_str(), 0777);
    if (r != 0)
        return -2;
    // Needed after the plain mkdir; FSMKDirP has already set the owner of the folders it made.
    FSChown(path);
    return 0;
}

// Makes each missing folder from the left. For "/a/b//c" the steps are "/a", "/a/b" and "/a/b//c";
// the empty part between the two slashes is skipped because end equals pos there. Folders made
// before a failing step remain.
int FSMKDirP(const ustring& path, const char** endptr, bool blForceCreate, unsigned mode)
{
    if (path.empty())
        return -1;
    const std::string full = path.str();
    size_t pos = full[0] == '/' ? 1 : 0;
    size_t stop = full.size();
    int result = 0;
    for (;;) {
        size_t end = full.find('/', pos);
        const bool last = end == std::string::npos;
        if (last)
            end = full.size();
        if (end > pos && MakeFolderStep(full.substr(0, end), last, blForceCreate, mode) != 0) {
            result = -1;
            stop = end;
            break;
        }
        if (last)
            break;
        pos = end + 1;
    }
    // Points into the caller's own path, so it is valid only while that string lives unchanged. It
    // marks the end of the step that failed, or the terminating null after success: a failure at
    // "/a/b" of "/a/b/c" leaves "/c".
    if (endptr)
        *endptr = path.c_str() + stop;
    return result;
}

int FSRemove(const ustring& path, bool)
{
    if (path.empty())
        return -1;
    FILE_INFO info;
    if (GetFileInfo(path, info) != 0)
        return -1;
    // Already gone counts as removed, so a repeated removal succeeds.
    if (!info.isExist)
        return 0;
    // A link is unlinked here and its target left alone, since the type came from lstat.
    if (info.type != FT_DIR)
        return ::unlink(path.c_str()) == 0 ? 0 : -3;
    return RemoveFolderTree(path);
}

// Tries a plain rename and, only when that reports EXDEV, moves by copying according to the type
// of the source. Returns -1 for an empty path, -2 for a source that is missing or cannot be
// examined, -100 for a name that is too long and -3 for other failures.
int FSRename(const ustring& from, const ustring& to, bool do_case_check)
{
    if (from.empty() || to.empty())
        return -1;
    FILE_INFO info;
    if (FSStat(from, info, do_case_check) != 0 || !info.isExist)
        return -2;
    if (::rename(from.c_str(), to.c_str()) == 0)
        return 0;
    if (errno == ENAMETOOLONG)
        return -100;
    if (errno != EXDEV)
        return -3;
    switch (info.type) {
    case FT_FILE:
        // The source is deleted only after the copy is committed; both -1 and -2 of FSCopy become
        // -3.
        return FSCopy(from, to, true) < 0 ? -3 : 0;
    case FT_DIR:
        return MoveFolderAcross(from, to, do_case_check);
    case FT_SLINK: {
        const int r = MoveLinkAcross(from, to);
        if (r < 0) {
            LOG_ERROR(kFileOpLog, "FSRename: cannot move link '%s' to '%s'. %s", from.c_str(), to.c_str(),
                      strerror(-r));
            return -3;
        }
        return 0;
    }
    default:
        LOG_ERROR(kFileOpLog, "FSRename: cannot move '%s' (%d) to another file system", from.c_str(),
                  info.type);
        return -3;
    }
}

// Reads src in chunks into an AtomicFile and commits it at the end. Returns -2 when a write or the
// commit runs out of space or quota, and -1 for other failures.
int FSCopy(const ustring& src, const ustring& dst, bool isDelOrigin)
{
    UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) {
        LOG_ERROR(kFileOpLog, "CopyFile: open(%s): %s (%d)", src.c_str(), strerror(errno), errno);
        return -1;
    }
    AtomicFile out;
    int r = out.Open(dst, 0666);
    if (r < 0) {
        LOG_ERROR(kFileOpLog, "CopyFile: open(%s): %s (%d)", dst.c_str(), strerror(-r), -r);
        return -1;
    }
    // Has to come before Commit, while dst is still the old file whose mode and owner are to be
    // carried over.
    KeepModeOf(dst, out.fd());
    // The nothrow form turns a lack of memory into -1 instead of an exception.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kCopyChunk]);
    if (!buf) {
        LOG_ERROR(kFileOpLog, "FSCopy: malloc(%d): %s (%d)", static_cast<int>(kCopyChunk), strerror(ENOMEM),
                  ENOMEM);
        return -1;
    }
    for (;;) {
        const ssize_t n = ::read(in.get(), buf.get(), kCopyChunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            LOG_ERROR(kFileOpLog, "CopyFile: read: %s (%d)", strerror(errno), errno);
            return -1;
        }
        if (n == 0)
            break;
        r = out.Write(buf.get(), static_cast<size_t>(n));
        if (r < 0) {
            LOG_ERROR(kFileOpLog, "CopyFile: write: %s (%d)", strerror(-r), -r);
            return IsDiskFull(-r) ? -2 : -1;
        }
    }
    r = out.Commit();
    if (r < 0) {
        LOG_ERROR(kFileOpLog, "CopyFile: commit(%s): %s (%d)", dst.c_str(), strerror(-r), -r);
        return IsDiskFull(-r) ? -2 : -1;
    }
    // A source that cannot be removed gives -1 although the copy at dst is complete by then.
    if (isDelOrigin && FSRemove(src) != 0)
        return -1;
    return 0;
}

int FSMktemp(const ustring& prefix, ustring& path)
{
    // Serves the length check and the log texts; CreateUniqueFile gets only the folder.
    const ustring pattern = prefix + "/XXXXXX";
    if (pattern.length() >= kMaxTempPattern) {
        LOG_ERROR(kFileOpLog, "mkstemp(%s): %s", pattern.c_str(), strerror(ENAMETOOLONG));
        return -1;
    }
    ustring created;
    const int fd = CreateUniqueFile(prefix, "", 0644, created);
    if (fd < 0) {
        LOG_ERROR(kFileOpLog, "mkstemp(%s): %s", pattern.c_str(), strerror(-fd));
        return -1;
    }
    UniqueFd file(fd);
    // Not synced: an empty file is made again as easily, and whatever is
    // written into it is synced by its writer when it matters.
    if (::fchmod(file.get(), 0644) != 0) {
        LOG_ERROR(kFileOpLog, "mkstemp(%s): %s", pattern.c_str(), strerror(errno));
        ::unlink(created.c_str());
        return -1;
    }
    // Set only on success, so after a failure the caller's path is as it was.
    path = created;
    return 0;
}

int FSCreateTempPath(const ustring& prefix, ustring& path)
{
    // Unlike in FSMktemp, path is overwritten on failure too, with the empty string.
    path = TmpNameGen::getInstance().getTmpPath(prefix);
    return path.empty() ? -1 : 0;
}

// Takes whole seconds and sets the fraction to zero. With flags 0 a link is followed, so the times
// of its target change.
int FSUTime(const ustring& path, long atime, long mtime)
{
    struct timespec times[2];
    times[0].tv_sec = atime;
    times[0].tv_nsec = 0;
    times[1].tv_sec = mtime;
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : -1;
}

namespace {

// Hands an opened listing of path to dh: 0, or -1 when the open failed.
int TakeListing(std::unique_ptr<DIR, DirStreamCloser> dp, const ustring& path, int flag, DIR_HANDLE& dh)
{
    // Replaces any listing dh still held. After a failed open dp is null, which makes FSReadDir
    // return -1.
    dh.dp = std::move(dp);
    if (!dh.dp)
        return -1;
    dh.path = path;
    dh.flag = flag;
    return 0;
}

} // namespace

// Follows a link at path, while FSOpenTreeDir refuses one with an error; a walk that must stay
// inside its tree needs the latter.
int FSOpenDir(const ustring& path, int flag, DIR_HANDLE& dh)
{
    if (TakeListing(std::unique_ptr<DIR, DirStreamCloser>(::opendir(path.c_str())), path, flag, dh) == 0)
        return 0;
    LOG_ERROR(kFileOpLog, "FSOpenDir: Failed to open directory '%s'. %s", path.c_str(), strerror(errno));
    return -1;
}

int FSOpenTreeDir(const ustring& path, int flag, DIR_HANDLE& dh)
{
    if (TakeListing(OpenTreeFolder(path), path, flag, dh) == 0)
        return 0;
    LOG_WARNING(kFileOpLog, "FSOpenTreeDir: Failed to open directory '%s'. %s", path.c_str(),
                strerror(errno));
    return -1;
}

// Returns 1 with an entry, 0 at the end and -1 on an error. The entries "." and ".." are passed
// on, so a recursive caller has to skip them.
int FSReadDir(DIR_HANDLE& dh, DIR_ENTRY& entry)
{
    if (!dh.dp) {
        LOG_ERROR(kFileOpLog, "FSOpenDir: Failed to read directory '%s'. %s", dh.path.c_str(),
                  strerror(EBADF));
        return -1;
    }
    // readdir returns null both at the end and on an error and leaves errno alone at the end, so
    // only clearing it first tells the two apart.
    errno = 0;
    const struct dirent* de = ::readdir(dh.dp.get());
    if (!de) {
        if (errno == 0)
            return 0;
        LOG_ERROR(kFileOpLog, "FSOpenDir: Failed to read directory '%s'. %s", dh.path.c_str(),
                  strerror(errno));
        return -1;
    }
    entry.name = de->d_name;
    entry.mtime = 0;
    entry.size = 0;
    // Just flag 1 pays for a stat per entry; with other values mtime and size stay 0.
    if (dh.flag == 1) {
        // Beside the open listing: no path to rebuild or resolve per entry,
        // which a rescan of a large tree would pay for every file.
        struct stat st;
        if (::fstatat(::dirfd(dh.dp.get()), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.mtime = static_cast<uint32_t>(st.st_mtime);
            entry.size = static_cast<uint64_t>(st.st_size);
        } else if (errno == ENOENT) {
            // Gone since it was listed: seen as changed now, as a stat of a
            // missing path reads.
            entry.mtime = static_cast<uint32_t>(::time(nullptr));
        } else {
            LOG_ERROR(kFileOpLog, "FSOpenDir: Failed to get info for '%s/%s'", dh.path.c_str(), de->d_name);
            return -1;
        }
    }
    entry.type = TypeOfDirent(de->d_type);
    return 1;
}

void FSCloseDir(DIR_HANDLE& dh)
{
    dh.dp.reset();
    dh.path.clear();
}

bool FSTimeEqual(long a, long b)
{
    return a == b;
}

// True only for paths on NFS or CIFS; a local disk mounted at path gives false, and so does a
// failed statfs.
bool isMountPoint(const ustring& path)
{
    struct statfs sfs;
    if (StatFs(path, "isMountPoint", sfs) != 0)
        return false;
    const uint32_t type = static_cast<uint32_t>(sfs.f_type);
    return type == kNfsMagic || type == kCifsMagic;
}

bool IsMSDOS(const ustring& path)
{
    struct statfs sfs;
    if (StatFs(path, "IsSupportLargeFile", sfs) != 0)
        return false;
    if (static_cast<uint32_t>(sfs.f_type) != kMsdosMagic)
        return false;
    LOG_WARNING(kFileOpLog, "Detect a MSDOS platform for path '%s'.", path.c_str());
    return true;
}

int FSGetRealPath(ustring& path)
{
    LOG_DEBUG(kFileOpLog, " org path [%s]", path.c_str());
    // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
    // path is replaced only on success, so a missing file or a result longer than 8191 bytes
    // leaves it as it was.
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    if (!resolved || strlen(resolved.get()) > kMaxRealPath)
        return -1;
    path = resolved.get();
    LOG_DEBUG(kFileOpLog, " get full path [%s]", path.c_str());
    return 0;
}
