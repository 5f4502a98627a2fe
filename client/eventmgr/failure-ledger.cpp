/*
 * Keeps one record per session, side and path that counts failed tries and holds a parked event
 * until a release brings it back. Fail and Park create the record on first use, and a release only
 * marks it unparked, so its parking history lasts until Forget, ForgetSession or Clear erases it.
 * The key starts with the session id, so a session's records lie side by side in the map and a
 * walk can stop at the first one of another session.
 */
#include "client/eventmgr/failure-ledger.h"

#include <algorithm>

FailureLedger::Key FailureLedger::KeyOf(const Event& event)
{
    return Key(event.m_sess_id, event.isServerEvent(), event.m_path);
}

unsigned FailureLedger::Fail(const Event& event)
{
    const MutexLock hold(lock);
    Record& record = records[KeyOf(event)];
    record.parked = false;
    return ++record.tries;
}

void FailureLedger::Forget(const Event& event)
{
    // A walk of a folder is none of the folder's own work: an upload of the
    // folder set aside meanwhile stays set aside, or nothing would bring it
    // back and the folder would never reach the server.
    if (event.isExpand())
        return;
    const MutexLock hold(lock);
    // Erasing the record also resets the wait, so a later parking of this path starts again at 30
    // seconds. The check for an empty map saves building a key, which copies the path.
    if (!records.empty())
        records.erase(KeyOf(event));
}

bool FailureLedger::Park(const Event& event, Clock::time_point now)
{
    const MutexLock hold(lock);
    Record& record = records[KeyOf(event)];
    const bool first = !record.parked_before;
    record.parked = true;
    record.parked_before = true;
    record.event = event;
    // Earlier parkings set the wait: 30 seconds the first time, then 60, 120, 240, 480 and 960.
    // The cap of 5 keeps the shift small however often a path is parked.
    const unsigned doublings = std::min(record.parkings, 5u);
    record.due = now + std::min<Clock::duration>(kFirstWait * (1u << doublings), kLongestWait);
    ++record.parkings;
    return first;
}

Event FailureLedger::Unpark(Record& record)
{
    record.parked = false;
    // With kMaxTries at 4 this leaves 3, so the next Fail returns 4.
    record.tries = kMaxTries - 1;
    return record.event;
}

std::vector<Event> FailureLedger::Release(uint64_t sess_id)
{
    const MutexLock hold(lock);
    std::vector<Event> released;
    for (auto it = records.lower_bound(Key(sess_id, false, ustring())); it != records.end(); ++it) {
        if (std::get<0>(it->first) != sess_id)
            break;
        if (it->second.parked)
            released.push_back(Unpark(it->second));
    }
    return released;
}

bool FailureLedger::ReleaseLocal(uint64_t sess_id, const ustring& path, Event& out)
{
    const MutexLock hold(lock);
    const auto found = records.find(Key(sess_id, false, path));
    if (found == records.end() || !found->second.parked)
        return false;
    out = Unpark(found->second);
    return true;
}

std::vector<Event> FailureLedger::ReleaseDue(Clock::time_point now)
{
    const MutexLock hold(lock);
    std::vector<Event> released;
    for (auto& [key, record] : records)
        if (record.parked && record.due <= now)
            released.push_back(Unpark(record));
    return released;
}

size_t FailureLedger::Parked(uint64_t sess_id) const
{
    return Count(sess_id, false, true);
}

size_t FailureLedger::FailingServerEvents(uint64_t sess_id) const
{
    return Count(sess_id, true, false);
}

size_t FailureLedger::Count(uint64_t sess_id, bool server_only, bool parked) const
{
    const MutexLock hold(lock);
    size_t n = 0;
    // A session's local records sort before its server ones.
    for (auto it = records.lower_bound(Key(sess_id, server_only, ustring())); it != records.end(); ++it) {
        if (std::get<0>(it->first) != sess_id)
            break;
        // With parked false this also counts records that a release has unparked.
        n += it->second.parked == parked ? 1 : 0;
    }
    return n;
}

void FailureLedger::ForgetSession(uint64_t sess_id)
{
    const MutexLock hold(lock);
    auto it = records.lower_bound(Key(sess_id, false, ustring()));
    while (it != records.end() && std::get<0>(it->first) == sess_id)
        it = records.erase(it);
}

void FailureLedger::Clear()
{
    const MutexLock hold(lock);
    records.clear();
}
