/*
 * Builds pool events from a few arguments and turns a pool's tree into strings and vectors that a
 * test can compare. Dump walks the tree from the root through DumpFolder and adds the event
 * totals, so two dumps taken around a call show whether it changed anything. The readers take the
 * pool as const and hand out no events.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/event/event.h"
#include "client/eventpool/event-list2.h"

namespace pooltest {

constexpr uint32_t S = Event::F_SERVER;
constexpr uint32_t D = Event::F_DIR;
constexpr uint32_t REN = EventList2::F_RENAME;
constexpr uint32_t VIRT = EventList2::F_VIRTUAL_NODE;
constexpr uint32_t FTC = EventList2::F_FILE_TYPE_CONFLICT;

constexpr Event::Type EMPTY = Event::EV_EMPTY;
constexpr Event::Type CREATE = Event::EV_CREATE;
constexpr Event::Type REMOVE = Event::EV_REMOVE;
constexpr Event::Type MODIFY = Event::EV_MODIFY;
constexpr Event::Type RENAME = Event::EV_RENAME;

constexpr EventList2::Status W = EventList2::WAITING;
constexpr EventList2::Status P = EventList2::PROCESSING;
constexpr EventList2::Status DN = EventList2::DONE;
constexpr EventList2::Status R = EventList2::RETRY;

// The session id is the same for every event built here, and fields not set keep their defaults,
// so two calls with equal arguments give equal events.
inline Event Ev(Event::Type type, const char* path, uint32_t mode = 0, uint64_t syncId = 0)
{
    Event e;
    e.m_type = type;
    e.m_path = path;
    e.m_mode = mode;
    e.m_sync_id = syncId;
    e.m_sess_id = 7;
    return e;
}

// The source travels in m_path and the target in m_opt: Rename("/a", "/b") has "/a" in the first
// and "/b" in the second.
inline Event Rename(const char* from, const char* to, uint32_t mode = 0, uint64_t syncId = 0)
{
    Event e = Ev(Event::EV_RENAME, from, mode, syncId);
    e.m_opt = to;
    return e;
}

inline std::string Str(const ustring& s)
{
    return std::string(s.c_str(), s.length());
}

// Every node of the tree, one line each, in list order: enough to tell that
// an operation changed nothing.
inline void DumpFolder(const EventList2& pool, const std::string& path, std::string& out)
{
    EventList2::NodeInfo info;
    pool.Inspect(ustring(path), true, info);
    out += "D " + path + " st=" + std::to_string(info.status) + " ty=" + std::to_string(info.event.m_type) +
           " m=" + std::to_string(info.event.m_mode) + " id=" + std::to_string(info.event.m_sync_id) +
           " opt=" + Str(info.event.m_opt) + " ref=" + std::to_string(info.refLocalCount) + "/" +
           std::to_string(info.refServerCount) + "\n";
    // The root already ends in a slash and gets no second one: "/" gives children such as "/x",
    // while "/a" gives "/a/x".
    const std::string prefix = path == "/" ? "/" : path + "/";
    std::vector<ustring> names;
    pool.ChildNames(ustring(path), false, names);
    for (const ustring& name : names) {
        EventList2::NodeInfo file;
        pool.Inspect(ustring(prefix + Str(name)), false, file);
        out += "F " + prefix + Str(name) + " st=" + std::to_string(file.status) +
               " ty=" + std::to_string(file.event.m_type) + " m=" + std::to_string(file.event.m_mode) +
               " id=" + std::to_string(file.event.m_sync_id) + " opt=" + Str(file.event.m_opt) + "\n";
    }
    // Files come before subfolders, and a subfolder is followed at once by its own contents, so
    // the dump is depth first.
    pool.ChildNames(ustring(path), true, names);
    for (const ustring& name : names)
        DumpFolder(pool, prefix + Str(name), out);
}

inline std::string Dump(const EventList2& pool)
{
    std::string out;
    DumpFolder(pool, "/", out);
    // Local total, then server total. A total that changes while the tree stays the same still
    // makes two dumps differ.
    out += "count=" + std::to_string(pool.GetLocalEventCount()) + "/" +
           std::to_string(pool.GetServerEventCount());
    return out;
}

// The names keep the order in which the pool lists them, so comparing the result with a vector
// checks the order too.
inline std::vector<std::string> Names(const EventList2& pool, const char* folder, bool dirs)
{
    std::vector<ustring> names;
    pool.ChildNames(ustring(folder), dirs, names);
    std::vector<std::string> out;
    for (const ustring& n : names)
        out.push_back(Str(n));
    return out;
}

} // namespace pooltest
