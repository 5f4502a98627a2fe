/*
 * Gives the event manager tests short ways to build events and in-memory replacements for the two
 * interfaces the manager is set up with. The builders all go through Ev, so fields that a test
 * leaves out get the same defaults. FixedSessions answers which local folder a session syncs, and
 * RecordingSink stores the reports made to it for the test to read back as plain strings.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "client/event/event.h"
#include "client/eventmgr/event-status-sink.h"
#include "client/eventmgr/session-lookup.h"
#include "client/eventpool/event-list2.h"

namespace mgrtest {

// Short names for the mode flags, so that test rows can combine them, as in D | X | R for a folder
// rescan.
constexpr uint32_t S = Event::F_SERVER;
constexpr uint32_t D = Event::F_DIR;
constexpr uint32_t X = Event::F_EXPAND;
constexpr uint32_t R = Event::F_RESCAN;
// The session most tests' events come from.
constexpr uint64_t A = 1;

// With the defaults the event is a local change of a file: no server flag, no folder flag and sync
// id 0. m_opt is not set here, so a rename has to fill in its target afterwards.
inline Event Ev(uint64_t sess, Event::Type type, const char* path, uint32_t mode = 0, uint64_t syncId = 0)
{
    Event e;
    e.m_type = type;
    e.m_path = path;
    e.m_mode = mode;
    e.m_sync_id = syncId;
    e.m_sess_id = sess;
    return e;
}

inline Event Modify(uint64_t sess, const char* path, uint32_t mode = 0, uint64_t syncId = 0)
{
    return Ev(sess, Event::EV_MODIFY, path, mode, syncId);
}

// The folder flag is always set along with the expand flag, because the pool ignores an expand
// without it. Passing R as extra turns the request into a rescan.
inline Event Expand(uint64_t sess, const char* path, uint32_t extra = 0)
{
    return Ev(sess, Event::EV_CREATE, path, D | X | extra);
}

// Copies by length, not up to the first null byte, and yields a type that GoogleTest can compare
// and print.
inline std::string Str(const ustring& s)
{
    return std::string(s.c_str(), s.length());
}

// A fixed table of sessions and their sync folders, standing in for the
// daemon's registry.
class FixedSessions : public SessionLookup {
public:
    explicit FixedSessions(std::map<uint64_t, std::string> roots) : m_roots(std::move(roots)) {}
    // For an unknown session the result is false and local_path keeps its former value.
    bool FindLocalPath(uint64_t sess_id, ustring& local_path) const override
    {
        const auto found = m_roots.find(sess_id);
        if (found == m_roots.end())
            return false;
        local_path = found->second;
        return true;
    }

private:
    // Const after construction, so lookups from several threads need no lock.
    const std::map<uint64_t, std::string> m_roots;
};

// Remembers every report the manager and its pools make.
class RecordingSink : public EventStatusSink {
public:
    // Answers 0 after recording, as SetSyncing does, so the caller never sees a failure from this
    // sink.
    int RemoveFileStatus(const ustring& absPath) override
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        m_removed.push_back(Str(absPath));
        return 0;
    }
    void ReportUptodate(const ustring& absPath, const ustring& syncFolder) override
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        m_uptodate.emplace_back(Str(absPath), Str(syncFolder));
    }
    // Kept in a list apart from ReportSyncing's, since the two calls carry different facts: this
    // one whether the path is a folder, the other the sync folder it belongs to.
    int SetSyncing(const ustring& absPath, bool isDir) override
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        m_syncing.push_back(Str(absPath) + (isDir ? " dir" : " file"));
        return 0;
    }
    void ReportSyncing(const ustring& absPath, const ustring& syncFolder) override
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        m_syncing_told.emplace_back(Str(absPath), Str(syncFolder));
    }
    // Each getter returns a copy made while the lock is held, so a test can walk the result while
    // further reports come in.
    std::vector<std::string> Removed() const
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        return m_removed;
    }
    std::vector<std::pair<std::string, std::string>> Uptodate() const
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        return m_uptodate;
    }
    // Each row written as "<path> dir" or "<path> file".
    std::vector<std::string> Syncing() const
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        return m_syncing;
    }
    std::vector<std::pair<std::string, std::string>> SyncingTold() const
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        return m_syncing_told;
    }

private:
    // Guards all four lists; mutable because the const getters lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_removed;
    std::vector<std::pair<std::string, std::string>> m_uptodate;
    std::vector<std::string> m_syncing;
    std::vector<std::pair<std::string, std::string>> m_syncing_told;
};

} // namespace mgrtest
