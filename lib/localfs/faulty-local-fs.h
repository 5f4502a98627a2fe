#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "include/mutex.h"
#include "include/thread-annotations.h"
#include "lib/localfs/local-fs.h"

// A LocalFs that passes every call to another, except the calls its rules
// choose: those fail as a disk that runs full or goes bad would, write
// short, or end the process there (a crash point). For tests; the daemon
// installs one only when its start-up setting asks for it.
//
// A rule is words separated by blanks; rules are separated by ';' or a line
// feed:
//     op=write path=/.sign/ skip=1 error=ENOSPC
//     op=rename path=/docs/a.txt flags=set error=EXDEV times=1
//     op=fsync path=.db-wal error=EIO times=3
//     op=rename path=/big.bin crash
// op (required): open, write (write and pwrite), fsync, rename, link, mkdir, remove, stat.
// path: a part of the path the call names (for write and fsync, the path
// of the file the descriptor is open on); every path when absent.
// error: ENOSPC, EIO, EXDEV, EINVAL, EDQUOT, EROFS, EACCES, EPERM or ENOSYS;
// "short" instead makes a write of more than one byte write half of them;
// "crash" kills the process (SIGKILL) before the call runs.
// skip: how many matching calls pass first (0); times: how many fail then
// (every one after when absent). flags=set: only a rename with flags. A
// rename's path matches either of its two paths.
// The first rule that matches a call and has not run out decides it.
class FaultyLocalFs : public LocalFs {
public:
    enum class Op { kOpen, kWrite, kFsync, kRename, kLink, kMkdir, kRemove, kStat };

    explicit FaultyLocalFs(LocalFs& base = LocalFs::Real()) : m_base(base) {}

    // Adds the rules of text. False, with nothing added and error naming
    // the faulty word, when a rule cannot be read.
    bool AddRules(const std::string& text, std::string& error);
    // The faults injected so far.
    size_t Injected() const;
    // Told of each fault as it is injected (a crash point before the
    // process ends): the call, its path and what it meets. Runs on the
    // caller's thread, outside the rules' lock.
    using Report = void (*)(const char* op, const std::string& path, const char* fault);
    void SetReport(Report report);

    int Open(const ustring& path, int flags, mode_t mode) override;
    ssize_t Write(int fd, const void* data, size_t size) override;
    ssize_t WriteAt(int fd, const void* data, size_t size, off_t offset) override;
    int Fsync(int fd) override;
    int Rename(const ustring& from, const ustring& to, unsigned flags) override;
    int Link(const ustring& from, const ustring& to) override;
    int Mkdir(const ustring& path, mode_t mode) override;
    int Remove(const ustring& path, bool folder) override;
    int Lstat(const ustring& path, struct stat& st) override;

    // What a call of op on path (with the rename flags) meets now: 0 to
    // run, -errno to fail with, kShortWrite; a crash rule ends the process
    // here. For callers outside LocalFs that honour the same rules, such as
    // the event store's SQLite files.
    static constexpr int kShortWrite = 1;
    int FaultFor(Op op, const std::string& path, unsigned flags = 0);
    // The path the descriptor is open on, as the rules see it.
    static std::string PathOf(int fd);

private:
    struct Rule {
        Op op;
        std::string path;
        // -errno, kShortWrite or kCrash.
        int fault;
        bool flagged_only;
        size_t skip;
        size_t times; // SIZE_MAX: no end.
        size_t seen;
    };
    static constexpr int kCrash = 2;
    static bool ReadRule(const std::string& text, Rule& rule, std::string& error);
    // FaultFor where a rule's path may name either of two paths.
    int Decide(Op op, const std::string& path, const std::string& other, unsigned flags);
    bool Watches(Op op) const;

    LocalFs& m_base;
    mutable Mutex m_lock;
    std::vector<Rule> m_rules GUARDED_BY(m_lock);
    size_t m_injected GUARDED_BY(m_lock) = 0;
    Report m_report GUARDED_BY(m_lock) = nullptr;
};
