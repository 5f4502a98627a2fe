#pragma once

#include <cstddef>
#include <deque>
#include <list>
#include <string>
#include <unordered_map>

#include "include/mutex.h"
#include "ui-client/ui-client2/model/file-event.h"

// A list of file events in the order they came, duplicates allowed, shared
// between the daemon manager's thread (writers) and the tray's (readers).
// Every operation holds the list's mutex from start to end. The daemon may
// report tens of thousands of files in a burst, so looking up or removing
// one file goes through an index by task, path and option, never along the
// list; only the removal of a whole task walks it.
class FileEventQ2 {
public:
    // At most capacity events (0: no bound): a push into a full list drops
    // the oldest.
    explicit FileEventQ2(size_t capacity = 0) : m_capacity(capacity) {}

    void push(const FileEvent& e);
    // 0 with the first event moved into e; -1 when empty (e untouched).
    int pop(FileEvent& e);
    // Every event, oldest first, moved out at once: a drain of a burst
    // neither takes the lock nor updates the index once an event.
    std::list<FileEvent> takeAll();
    bool peekFirst(FileEvent& e) const;
    bool contains(const FileEvent& e) const;
    // The first stored event equal to e: true when removed or when the list
    // was empty, false when a non-empty list held none.
    bool remove(const FileEvent& e);
    // An empty path removes every event of the task; another removes the
    // oldest event with that path and no option text. Results as above.
    bool remove(quint64 session_id, const ustring& path);
    int numOfItem() const;
    void clear();

private:
    using Events = std::list<FileEvent>;
    struct Key {
        quint64 session_id;
        std::string path;
        std::string opt;
        bool operator==(const Key& other) const
        {
            return session_id == other.session_id && path == other.path && opt == other.opt;
        }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };
    static Key KeyOf(const FileEvent& e);
    // Erases the oldest event of the key, or of the task for a probe
    // without a path: false when there is none.
    bool eraseFirstLocked(const FileEvent& probe) REQUIRES(mutex);
    void eraseLocked(Events::iterator at) REQUIRES(mutex);

    const size_t m_capacity;
    mutable Mutex mutex;
    // The events oldest first; for each key its events oldest first; the
    // number of events of each task.
    Events m_events GUARDED_BY(mutex);
    std::unordered_map<Key, std::deque<Events::iterator>, KeyHash> m_index GUARDED_BY(mutex);
    std::unordered_map<quint64, size_t> m_per_task GUARDED_BY(mutex);
};
