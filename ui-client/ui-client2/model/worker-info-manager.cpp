/*
 * Keeps the set of files in transfer and works out progress and rate whenever a new list comes in.
 * merge() walks the stored and the new set side by side in their common order, matches entries by
 * task and name, and swaps in a fresh result, so the new list alone decides which files remain.
 * One mutex guards the set, and readers get a copy that later merges do not touch.
 */
#include "ui-client/ui-client2/model/worker-info-manager.h"

#include <ctime>

namespace {

uint32_t SystemSeconds()
{
    return static_cast<uint32_t>(std::time(nullptr));
}

// Progress and time of an entry taken from the daemon's list.
WorkerInfoManager::process_file_t Completed(WorkerInfoManager::process_file_t entry, uint32_t now)
{
    // A size of 0 with bytes done (a file that shrank) shows no progress
    // rather than an infinite one.
    entry.progress = entry.transfered_total_bytes != 0 && entry.total_bytes != 0
                         ? 100.0 * static_cast<double>(entry.transfered_total_bytes) /
                               static_cast<double>(entry.total_bytes)
                         : 0.0;
    // The time of this merge, whatever the incoming entry held; the next merge measures its
    // interval from here.
    entry.last_update_time = now;
    entry.rate = 0;
    return entry;
}

// Bytes per second between two reports of one transfer; none when it is
// another kind of transfer now or has not moved on.
double RateBetween(const WorkerInfoManager::process_file_t& old_entry,
                   const WorkerInfoManager::process_file_t& new_entry, uint32_t now)
{
    // The counts are unsigned: without this test a count that went down would wrap to a huge
    // difference below.
    if (old_entry.action != new_entry.action ||
        new_entry.transfered_total_bytes <= old_entry.transfered_total_bytes)
        return 0;
    const double bytes =
        static_cast<double>(new_entry.transfered_total_bytes - old_entry.transfered_total_bytes);
    // From 1000 bytes at second 10 to 4000 at second 13 is 3000 / 3 = 1000 bytes per second.
    if (old_entry.last_update_time < now)
        return bytes / static_cast<double>(now - old_entry.last_update_time);
    // Same second, or a clock set back: the bytes count as one second's, which avoids a division
    // by zero or by a wrapped difference.
    return bytes;
}

} // namespace

bool WorkerInfoManager::process_file_t::operator<(const process_file_t& other) const
{
    if (sess_id != other.sess_id)
        return sess_id < other.sess_id;
    return file_name < other.file_name;
}

bool WorkerInfoManager::process_file_t::operator>(const process_file_t& other) const
{
    return other < *this;
}

bool WorkerInfoManager::process_file_t::operator==(const process_file_t& other) const
{
    // Not symmetric: an empty name on the right matches every file of the task, on the left only
    // another empty name. The set itself goes by operator<.
    return sess_id == other.sess_id && (other.file_name.empty() || file_name == other.file_name);
}

WorkerInfoManager::WorkerInfoManager(Clock clock) : m_clock(clock ? clock : SystemSeconds) {}

WorkerInfoManager::FileSet WorkerInfoManager::getProcessFileList() const
{
    const MutexLock hold(m_mutex);
    return m_process_file_list;
}

void WorkerInfoManager::clear()
{
    const MutexLock hold(m_mutex);
    m_process_file_list.clear();
}

void WorkerInfoManager::removeBySession(quint64 sess_id)
{
    const MutexLock hold(m_mutex);
    for (auto it = m_process_file_list.begin(); it != m_process_file_list.end();) {
        if (it->sess_id == sess_id)
            it = m_process_file_list.erase(it);
        else
            ++it;
    }
}

void WorkerInfoManager::merge(const FileSet& list)
{
    const MutexLock hold(m_mutex);
    const uint32_t now = m_clock();
    FileSet result;
    auto old_it = m_process_file_list.begin();
    auto new_it = list.begin();
    while (old_it != m_process_file_list.end() && new_it != list.end()) {
        if (*old_it < *new_it) {
            ++old_it; // no longer in transfer
            continue;
        }
        process_file_t entry = Completed(*new_it, now);
        // Neither entry is less, so both are the same file. Otherwise the new file sorts before
        // the old one, which waits for the next round.
        if (!(*new_it < *old_it)) {
            entry.rate = RateBetween(*old_it, *new_it, now);
            ++old_it;
        }
        // Entries arrive in ascending order, so the end is the right hint and spares a search.
        result.insert(result.end(), entry);
        ++new_it;
    }
    for (; new_it != list.end(); ++new_it)
        result.insert(result.end(), Completed(*new_it, now));
    m_process_file_list.swap(result);
}
