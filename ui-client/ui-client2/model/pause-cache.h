#pragma once

#include <memory>
#include <utility>
#include <vector>

#include <QtGlobal>

class PauseCachePrivate;

// The pause and resume wishes of the whole client: one state per sync task
// and one per server connection, and which connection each task belongs to.
// The tray, the control centre and the client error handler write wishes
// here; the daemon manager carries them out on its next pass and sets them
// back to PC_NORMAL. One mutex makes every operation atomic; no operation
// calls out while holding it, so it may be consulted under the model's locks.
//
// An id never added reads PC_NORMAL and adds no entry: only an explicit wish
// leads to a pause.
class PauseCache {
public:
    enum State { PC_PAUSE = 0, PC_RESUME = 1, PC_NORMAL = 2 };

    static PauseCache* getInstance();

    // Records the task's connection; the task and its connection both go to
    // PC_NORMAL, whatever the connection held before.
    void addSession(quint64 connection_id, quint64 session_id);
    // Forgets the task; its connection keeps its state.
    void removeSession(quint64 session_id);
    // Known ids only: an unknown task is logged, an unknown connection
    // ignored. A connection's state also goes to each of its tasks.
    void setSession(quint64 session_id, State state);
    void setConnection(quint64 connection_id, State state);
    void setAll(State state);
    // Back to PC_NORMAL once the wish done was carried out, only where it is
    // still the state: a wish made while it was carried out stays for the
    // next pass. A connection's also clears each of its tasks that holds done.
    void clearSession(quint64 session_id, State done);
    void clearConnection(quint64 connection_id, State done);

    bool isSessionPaused(quint64 session_id) const;
    bool isSessionResume(quint64 session_id) const;
    bool isConnectionPaused(quint64 connection_id) const;
    bool isConnectionResume(quint64 connection_id) const;
    // Over connections only; true when none is recorded.
    bool isAllPaused() const;
    bool isAllResume() const;

    // Grows with every change of a state, so a reader that keeps copies of
    // the states knows when to read them again.
    quint64 revision() const;
    // The state of a task or a connection, PC_NORMAL for one never added.
    State sessionState(quint64 session_id) const;
    State connectionState(quint64 connection_id) const;
    // Every recorded state at once, in ascending id, and the revision they
    // belong to. Copies of their own: nothing is shared with the cache.
    using StateList = std::vector<std::pair<quint64, State>>;
    quint64 copyStates(StateList& sessions, StateList& connections) const;

    PauseCache();
    ~PauseCache();
    PauseCache(const PauseCache&) = delete;
    PauseCache& operator=(const PauseCache&) = delete;

private:
    const std::unique_ptr<PauseCachePrivate> p_ptr;
};
