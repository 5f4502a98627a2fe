/*
 * Keeps interrupted transfers in a list in the order they were pushed, with a map from token to
 * list position for lookup. Push, Take and Erase change both under m_lock, so a map entry points
 * at a live list node. Files go through a job's Clear, which runs on eviction, refusal, Erase and
 * the cache's own Clear, whereas Take moves the job out with its files intact.
 */
#include "client/core/resume/resume-trans-mgr.h"

#include <string>

#include "client/core/pobject-helper/pobject-helper.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "protocol/secret-mask.h"

namespace {

const ustring kComp("resume_mgr");

} // namespace

void ResumeTransMgr::CachedJob::ClearPObject(PObject& p) const
{
    PObjectHelper::ClearPObject(p, working_dir);
}

void ResumeTransMgr::CachedJob::ClearUploadSignFile()
{
    if (!upload_sign_file.empty())
        FSRemove(upload_sign_file);
    upload_sign_file.clear();
}

void ResumeTransMgr::CachedJob::Clear()
{
    // Both messages go before working_dir is emptied, as it is the prefix that decides which files
    // may be deleted.
    ClearPObject(cached_req);
    ClearPObject(cached_resp);
    ClearUploadSignFile();
    create_time = 0;
    token.clear();
    working_dir.clear();
}

ResumeTransMgr& ResumeTransMgr::GetInstance()
{
    static ResumeTransMgr instance;
    return instance;
}

ResumeTransMgr::ResumeTransMgr(size_t size, Clock clock) : max_size(size), m_clock(clock) {}

ResumeTransMgr::~ResumeTransMgr()
{
    Clear();
}

ustring ResumeTransMgr::GenToken(uint64_t sess_id, const ustring& full_path, const ustring& type)
{
    // The path comes last, so a "|" inside it cannot shift the other fields: session 7 uploading
    // "/a" gives "7|Upload|/a".
    return ustring(std::to_string(sess_id)) + "|" + type + "|" + full_path;
}

void ResumeTransMgr::InitialCachedJob(const ustring& token, const ustring& upload_sign_file,
                                      const ustring& working_dir, const PObject& cached_req,
                                      const PObject& cached_resp, CachedJob& cached_job)
{
    cached_job.token = token;
    cached_job.upload_sign_file = upload_sign_file;
    cached_job.working_dir = working_dir;
    cached_job.cached_req = cached_req;
    cached_job.cached_resp = cached_resp;
    cached_job.create_time = ::time(nullptr);
}

time_t ResumeTransMgr::Now() const
{
    return m_clock != nullptr ? m_clock() : ::time(nullptr);
}

bool ResumeTransMgr::HasToken(const ustring& token) const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return cache_map.count(token) != 0;
}

int ResumeTransMgr::Push(const CachedJob& info)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    if (cache_map.count(info.token) != 0) {
        LOG_CRIT(kComp, "collision of token %s", info.token.c_str());
        return -1;
    }
    // Checking the front alone is enough to find the longest cached job. With kEvictAge at 120,
    // one stamped 1000 stays at 1120 and is evicted at 1121. The empty test covers a capacity of
    // 0, where there is no front to read.
    if (queue.size() >= max_size) {
        if (queue.empty() || Now() - queue.front().create_time <= kEvictAge) {
            CachedJob refused(info);
            refused.Clear();
            return 0;
        }
        // The map entry goes first, while the job still has its token: Clear empties it.
        cache_map.erase(queue.front().token);
        queue.front().Clear();
        queue.pop_front();
    }
    queue.push_back(info);
    // List iterators stay valid while other nodes come and go, so the map can hold them.
    cache_map.emplace(info.token, std::prev(queue.end()));
    return 0;
}

int ResumeTransMgr::Take(const ustring& token, CachedJob& info)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    const auto found = cache_map.find(token);
    if (found == cache_map.end())
        return -1;
    // Moved without Clear, so the files pass to the caller. The map entry is erased last because
    // found still leads to the list node.
    info = std::move(*found->second);
    queue.erase(found->second);
    cache_map.erase(found);
    return 0;
}

void ResumeTransMgr::Erase(const ustring& token)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    const auto found = cache_map.find(token);
    if (found == cache_map.end())
        return;
    found->second->Clear();
    queue.erase(found->second);
    cache_map.erase(found);
}

void ResumeTransMgr::Clear()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    for (CachedJob& job : queue)
        job.Clear();
    queue.clear();
    cache_map.clear();
}

bool ResumeTransMgr::IsEmpty() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return queue.empty();
}

size_t ResumeTransMgr::Size() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return queue.size();
}

void ResumeTransMgr::Print() const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    LOG_ERROR(kComp, "===== ResumeTransMgr print start =====");
    for (const CachedJob& job : queue) {
        char when[64] = "";
        struct tm local;
        if (::localtime_r(&job.create_time, &local) != nullptr)
            ::strftime(when, sizeof(when), "%F %R.", &local);
        LOG_ERROR(kComp, "Cached Job:");
        LOG_ERROR(kComp, "   - cached_req: %s", MaskSecrets(job.cached_req).toString().c_str());
        LOG_ERROR(kComp, "   - cached_resp: %s", MaskSecrets(job.cached_resp).toString().c_str());
        LOG_ERROR(kComp, "   - create time: %s", when);
    }
}
