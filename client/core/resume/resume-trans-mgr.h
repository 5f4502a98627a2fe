#pragma once

#include <cstddef>
#include <ctime>
#include <list>
#include <map>
#include <mutex>

#include "protocol/pobject.h"
#include "ustring/ustring.h"

// The process's cache of interrupted resumable transfers: a handler whose
// upload or download fails part-way keeps the request, the reply and the
// temporary files they name under a token, and the next event of the same
// path takes them out to resume instead of starting over. One mutex
// serialises every operation, file deletions included.
class ResumeTransMgr {
public:
    // Seconds since the epoch; nullptr reads the system clock.
    using Clock = time_t (*)();

    struct CachedJob {
        ustring token;
        // The session's working directory, the only place whose files the
        // job may delete.
        ustring working_dir;
        ustring upload_sign_file; // empty for a download
        time_t create_time = 0;
        PObject cached_req;
        PObject cached_resp;

        // Deletes the temporary files of the request's "file"."data" and
        // "mac_attribute"."data" binaries that lie under working_dir, then
        // empties p. A binary elsewhere, such as the user's own file that an
        // upload sends, is never touched.
        void ClearPObject(PObject& p) const;
        void ClearUploadSignFile();
        // Deletes every file of the job and empties it. Destroying a job
        // deletes nothing, so a job handed out by Take keeps its files.
        void Clear();
    };

    static constexpr size_t kDefaultCapacity = 1024;
    // A job must be older than this before a full cache evicts it.
    static constexpr time_t kEvictAge = 120;

    static ResumeTransMgr& GetInstance();

    explicit ResumeTransMgr(size_t max_size = kDefaultCapacity, Clock clock = nullptr);
    // Deletes the files of every job still cached.
    ~ResumeTransMgr();
    ResumeTransMgr(const ResumeTransMgr&) = delete;
    ResumeTransMgr& operator=(const ResumeTransMgr&) = delete;

    // session id "|" type "|" path; type is "Upload" or "Download".
    static ustring GenToken(uint64_t sess_id, const ustring& full_path, const ustring& type);
    // Fills the job and stamps it with the current time.
    static void InitialCachedJob(const ustring& token, const ustring& upload_sign_file,
                                 const ustring& working_dir, const PObject& cached_req,
                                 const PObject& cached_resp, CachedJob& cached_job);

    bool HasToken(const ustring& token) const;
    // Caches a copy of the job: 0; -1 when a job of the same token is cached
    // already (nothing changes then). A full cache makes room by evicting
    // its oldest job once that is older than kEvictAge; otherwise the new
    // job is refused, still 0, and its temporary files are deleted as an
    // evicted job's would be, since no later Take can reach them.
    int Push(const CachedJob& info);
    // 0 with the job moved into info, its files kept; -1 when no job has the
    // token (info untouched).
    int Take(const ustring& token, CachedJob& info);
    // Deletes the job's files and drops it; nothing when no job has the token.
    void Erase(const ustring& token);
    // Erase for every job, oldest first.
    void Clear();
    bool IsEmpty() const;
    size_t Size() const;
    // Every job at ERROR level, secrets masked.
    void Print() const;

private:
    using Queue = std::list<CachedJob>;

    time_t Now() const;

    const size_t max_size;
    const Clock m_clock;
    std::map<ustring, Queue::iterator> cache_map;
    Queue queue;
    mutable std::mutex m_lock;
};
