#pragma once

#include <cstddef>
#include <sys/types.h>

#include "libquilcat/lib/io/unique-fd.h"
#include "ustring/ustring.h"

// Writes a new version of a file under a temporary name in the same folder
// (O_CREAT|O_EXCL|O_NOFOLLOW, random name), then fsyncs and renames it over the
// target and fsyncs the folder. The temporary is removed if Commit() is never reached.
// A file that can be made again from what it was made of (a signature, a
// delta) is opened with kRebuildable: the same steps without either fsync,
// so readers still never see a part, but a crash may leave the old version,
// the new one, or one cut short (its readers check it).
//
// Readers of the target see either the old or the new content, never a part;
// a crash leaves at most a hidden ".tmp-" file beside the target. The rename
// replaces whatever is at the target, a symbolic link included (the link is
// replaced, its destination is left alone).
class AtomicFile {
public:
    AtomicFile();
    ~AtomicFile(); // removes the temporary unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    enum Durability { kDurable, kRebuildable };

    // 0 or -errno. The temporary is created with mode (less the umask); a
    // second Open drops the temporary of the first.
    int Open(const ustring& target, mode_t mode = 0644, Durability durability = kDurable);
    // The temporary's descriptor, -1 when none is open.
    int fd() const;
    int Write(const void* data, size_t n); // writes all n bytes; 0 or -errno
    // fsync (when durable) + close: every step short of the rename that can fail, for a
    // caller that replaces several files together and wants all of them on
    // disk before the first takes its name. 0 or -errno; a failure removes
    // the temporary.
    int Prepare();
    // Prepare (unless done) + rename + folder fsync (when durable); 0 or -errno. A failure
    // before the rename removes the temporary and leaves the target as it
    // was.
    int Commit();

    // The temporary's path while one is open, for error messages.
    const ustring& TempPath() const { return m_temp; }

private:
    void Discard();

    ustring m_target;
    ustring m_temp;
    DriftvaleApplication::UniqueFd m_fd;
    bool m_prepared = false;
    Durability m_durability = kDurable;
};

// Open + Write + Commit of one buffer.
int WriteFileAtomic(const ustring& target, const void* data, size_t n, mode_t mode = 0644);

// fsyncs a folder so that a rename in it survives a crash; 0 or -errno. A
// file system that cannot sync folders (EINVAL) counts as success.
int SyncFolder(const ustring& dir);
// fsyncs the file at path (written by someone else: a receive, a copy) so
// that its bytes are on disk before it takes a name that matters; 0 or
// -errno. A link is not followed.
int SyncFile(const ustring& path);
