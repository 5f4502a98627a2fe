#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "client/event/event.h"
#include "include/mutex.h"
#include "ustring/ustring.h"

namespace eventpool {
struct Attribute;
class EventTree;
class EventCounters;
} // namespace eventpool

// Where the pool reports paths whose pending events it dropped because a
// folder above them is being removed: their syncing status is over.
class EventPoolStatusSink {
public:
    virtual ~EventPoolStatusSink() = default;
    // Deletes the file status row of exactly this absolute path; 0, or
    // non-zero when the status database could not be opened.
    virtual int RemoveFileStatus(const ustring& absPath) = 0;
    // Tells the file manager that the path is up to date.
    virtual void ReportUptodate(const ustring& absPath, const ustring& syncFolder) = 0;
};

// The pending events of one sync session, merged per path into a tree that
// mirrors the sync folder and handed out so that a folder's event never runs
// together with events inside it. Every operation is safe from any thread.
class EventList2 {
public:
    enum Status { WAITING = 0, PROCESSING = 1, DONE = 2, RETRY = 3 };

    // The event flags, and the pool's own flags above them.
    enum : uint32_t {
        F_DIR = Event::F_DIR,
        F_SERVER = Event::F_SERVER,
        F_EXPAND = Event::F_EXPAND,
        F_RESCAN = Event::F_RESCAN,
        F_MERGE = Event::F_MERGE,
        F_EXCEP = Event::F_EXCEP,
        F_LOCAL_SUBDIR_RESCAN = Event::F_LOCAL_SUBDIR_RESCAN,
        F_SERVER_SUBDIR_RESCAN = Event::F_SERVER_SUBDIR_RESCAN,
        F_LOCAL_SUBDIR_RESCAN_STAT = Event::F_LOCAL_SUBDIR_RESCAN_STAT,
        F_SERVER_SUBDIR_RESCAN_STAT = Event::F_SERVER_SUBDIR_RESCAN_STAT,
        F_CONFLICT = Event::F_CONFLICT,
        F_FORCE = 2048,
        F_FILE_TYPE_CONFLICT = 4096,
        F_RENAME = 8192,
        F_VIRTUAL_NODE = 16384,
    };

    // A read-only view of one node, for diagnostics and tests; `event`
    // keeps the pool's own flags.
    struct NodeInfo {
        ustring name;
        Status status = DONE;
        Event event;
        int refServerCount = 0;
        int refLocalCount = 0;
    };

    EventList2();
    ~EventList2();
    EventList2(const EventList2&) = delete;
    EventList2& operator=(const EventList2&) = delete;

    // Merges the event into what is pending for its path. 0, or -1 when a
    // path is refused (nothing changes then): a path or rename target not in
    // canonical form (IsCanonicalPath, with a WARNING), or past the length
    // limits. `previous` receives what the
    // path held before, or stays empty for a new node. `statusPath`, when
    // given, receives where the event's StatusName is held: there, not
    // under a waiting folder rename's old path, it is being synced.
    int Push(const Event& event, ustring* statusPath = nullptr);
    int Push(const Event& event, Event& previous);

    // The path whose sync status an event stands for: a rename's new path,
    // otherwise its own.
    static const ustring& StatusName(const Event& event);

    // Hands out the next event that may run now; -1 when there is none.
    int Pop(Event& event);
    // Hands out the event merged into the node of `path` and of that kind
    // while it ran (status RETRY); the node of the other kind with the same
    // name may be another worker's.
    int Pop(const ustring& path, bool isDir, Event& event);

    // 0 when the running event is finished; -1 when refused, tree unchanged.
    int DoneEvent(const Event& event);
    // Puts a running event back to waiting, behind the other pending work.
    int Redo(const Event& event);

    void Clear();
    // Drops every local event below the root; only while none of them runs.
    void ClearLocalEvent();

    int GetServerEventCount() const;
    int GetLocalEventCount() const;
    bool IsEmpty() const;

    void SetWatchPath(const ustring& path);
    // The sink stays shared with the caller; none means nothing is reported.
    void SetStatusSink(std::shared_ptr<EventPoolStatusSink> sink);

    // Logs the tree (component "event_list_debug").
    void Print();
    void TraverseTree();

    // 0 with `out` filled for the node at `path` ("/" is the root), -1 when
    // there is none.
    int Inspect(const ustring& path, bool isDir, NodeInfo& out) const;
    // The names of a folder's child folders or files, in hand-out order.
    int ChildNames(const ustring& folderPath, bool dirs, std::vector<ustring>& names) const;
    // Whether a local removal of the path (file or folder), a rename away
    // from it, or one of a folder above it waits or runs.
    bool HasLocalRemoval(const ustring& path) const;

private:
    // Converts into an attribute kept for the purpose, so that a call does
    // not build a new set of strings.
    eventpool::Attribute& Convert(const Event& event) REQUIRES(m_mutex);
    int Add(const Event& event, eventpool::Attribute* previous, ustring* statusPath) REQUIRES(m_mutex);

    // Tree first, then counters: the order every operation takes them in.
    mutable Mutex m_mutex;
    std::unique_ptr<eventpool::EventCounters> m_counters;
    std::unique_ptr<eventpool::EventTree> m_tree PT_GUARDED_BY(m_mutex);
    std::unique_ptr<eventpool::Attribute> m_scratch PT_GUARDED_BY(m_mutex);
};
