#pragma once

#include <mutex>

#include <QList>

#include "ui-client/ui-client2/file-event.h"

// A list of file events in the order they came, duplicates allowed, shared
// between the daemon manager's thread (writers) and the tray's (readers).
// Every operation holds the list's mutex from start to end.
class FileEventQ2 {
public:
    void push(const FileEvent& e);
    // 0 with the first event moved into e; -1 when empty (e untouched).
    int pop(FileEvent& e);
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
    mutable std::mutex mutex;
    // Guarded by mutex.
    QList<FileEvent> m_event_list;
};
