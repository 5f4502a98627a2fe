/*
 * Keeps pause and resume wishes in maps guarded by one mutex: the connection of each task, the
 * state of each task and the state of each connection. Setters overwrite states of known ids, and
 * the clear calls put back to normal only those that still hold the wish that was carried out.
 * Each change raises a revision counter under the same mutex, so readers can poll the counter
 * without locking and copy the states only when it has moved.
 */
#include "ui-client/ui-client2/model/pause-cache.h"

#include <atomic>

#include <QMap>

#include "include/mutex.h"
#include "lib/log/logger.h"

namespace {

const ustring kUiComponentLog("ui_component");

} // namespace

class PauseCachePrivate {
public:
    using State = PauseCache::State;

    // Guards the three maps together, so that no reader sees a connection changed but its tasks
    // not yet.
    Mutex mutex;
    QMap<quint64, quint64> connection_from_session GUARDED_BY(mutex);
    QMap<quint64, State> session_state GUARDED_BY(mutex);
    QMap<quint64, State> connection_state GUARDED_BY(mutex);
    // Raised under mutex after each change; read without it, since the
    // status walks ask for it every time and seldom find it moved.
    std::atomic<quint64> revision{0};

    // value() rather than operator[]: a question about an id never added
    // must not enter it.
    static State Lookup(const QMap<quint64, State>& map, quint64 id)
    {
        return map.value(id, PauseCache::PC_NORMAL);
    }
};

PauseCache* PauseCache::getInstance()
{
    // The language makes the first call's construction thread-safe, so callers need no setup of
    // their own.
    static PauseCache instance;
    return &instance;
}

PauseCache::PauseCache() : p_ptr(std::make_unique<PauseCachePrivate>()) {}

// Defined here because the header only declares PauseCachePrivate, and unique_ptr needs the
// complete type to delete it.
PauseCache::~PauseCache() = default;

void PauseCache::addSession(quint64 connection_id, quint64 session_id)
{
    const MutexLock hold(p_ptr->mutex);
    // insert() replaces an earlier entry, so adding a known task again moves it to the given
    // connection. Other tasks of that connection keep their states.
    p_ptr->connection_from_session.insert(session_id, connection_id);
    p_ptr->session_state.insert(session_id, PC_NORMAL);
    p_ptr->connection_state.insert(connection_id, PC_NORMAL);
    ++p_ptr->revision;
}

void PauseCache::removeSession(quint64 session_id)
{
    const MutexLock hold(p_ptr->mutex);
    p_ptr->connection_from_session.remove(session_id);
    p_ptr->session_state.remove(session_id);
    // Raised even when the id was unknown; a reader then copies the same states again, which costs
    // time but does no harm.
    ++p_ptr->revision;
}

void PauseCache::setSession(quint64 session_id, State state)
{
    const MutexLock hold(p_ptr->mutex);
    const auto found = p_ptr->connection_from_session.constFind(session_id);
    // Checked first because insert() would otherwise create a state for a task that was never
    // added.
    if (found == p_ptr->connection_from_session.constEnd()) {
        LOG_DEBUG(kUiComponentLog, "Set Session error %llu", static_cast<unsigned long long>(session_id));
        return;
    }
    LOG_DEBUG(kUiComponentLog, "Set Session %llu, connection %llu",
              static_cast<unsigned long long>(session_id), static_cast<unsigned long long>(found.value()));
    p_ptr->session_state.insert(session_id, state);
    ++p_ptr->revision;
}

// Overrides wishes made for single tasks: if connection 7 has task 1 paused and task 2 normal,
// setting 7 to PC_RESUME leaves both at PC_RESUME.
void PauseCache::setConnection(quint64 connection_id, State state)
{
    const MutexLock hold(p_ptr->mutex);
    if (!p_ptr->connection_state.contains(connection_id))
        return;
    p_ptr->connection_state.insert(connection_id, state);
    // Walks one map and writes to another, so the insert does not disturb the iterator.
    for (auto it = p_ptr->connection_from_session.constBegin();
         it != p_ptr->connection_from_session.constEnd(); ++it) {
        if (it.value() == connection_id)
            p_ptr->session_state.insert(it.key(), state);
    }
    ++p_ptr->revision;
}

void PauseCache::clearSession(quint64 session_id, State done)
{
    const MutexLock hold(p_ptr->mutex);
    const auto found = p_ptr->session_state.find(session_id);
    // The state differs from done when a newer wish has replaced it; that one must stay.
    if (found == p_ptr->session_state.end() || found.value() != done)
        return;
    found.value() = PC_NORMAL;
    ++p_ptr->revision;
}

// Example: connection 7 was paused and task 2 was set to PC_RESUME meanwhile. Clearing with
// PC_PAUSE returns the connection and its paused tasks to normal, and task 2 keeps PC_RESUME.
void PauseCache::clearConnection(quint64 connection_id, State done)
{
    const MutexLock hold(p_ptr->mutex);
    const auto found = p_ptr->connection_state.find(connection_id);
    if (found == p_ptr->connection_state.end())
        return;
    // No early return on a mismatch: tasks may still hold done although the connection has moved
    // on.
    if (found.value() == done)
        found.value() = PC_NORMAL;
    for (auto it = p_ptr->connection_from_session.constBegin();
         it != p_ptr->connection_from_session.constEnd(); ++it) {
        auto task = p_ptr->session_state.find(it.key());
        if (it.value() == connection_id && task != p_ptr->session_state.end() && task.value() == done)
            task.value() = PC_NORMAL;
    }
    ++p_ptr->revision;
}

// Reaches recorded ids only; a connection or task added later starts at PC_NORMAL.
void PauseCache::setAll(State state)
{
    const MutexLock hold(p_ptr->mutex);
    for (State& s : p_ptr->connection_state)
        s = state;
    for (State& s : p_ptr->session_state)
        s = state;
    ++p_ptr->revision;
}

bool PauseCache::isSessionPaused(quint64 session_id) const
{
    return sessionState(session_id) == PC_PAUSE;
}

bool PauseCache::isSessionResume(quint64 session_id) const
{
    return sessionState(session_id) == PC_RESUME;
}

bool PauseCache::isConnectionPaused(quint64 connection_id) const
{
    return connectionState(connection_id) == PC_PAUSE;
}

bool PauseCache::isConnectionResume(quint64 connection_id) const
{
    return connectionState(connection_id) == PC_RESUME;
}

// One connection at PC_NORMAL is enough to make both this and isAllResume() false. Wishes of
// single tasks do not count.
bool PauseCache::isAllPaused() const
{
    const MutexLock hold(p_ptr->mutex);
    for (const State s : p_ptr->connection_state) {
        if (s != PC_PAUSE)
            return false;
    }
    return true;
}

bool PauseCache::isAllResume() const
{
    const MutexLock hold(p_ptr->mutex);
    for (const State s : p_ptr->connection_state) {
        if (s != PC_RESUME)
            return false;
    }
    return true;
}

quint64 PauseCache::revision() const
{
    // The counter is raised after the change and inside the lock, so a reader that sees the new
    // number and then asks for a state gets the change.
    return p_ptr->revision.load();
}

PauseCache::State PauseCache::sessionState(quint64 session_id) const
{
    const MutexLock hold(p_ptr->mutex);
    return PauseCachePrivate::Lookup(p_ptr->session_state, session_id);
}

PauseCache::State PauseCache::connectionState(quint64 connection_id) const
{
    const MutexLock hold(p_ptr->mutex);
    return PauseCachePrivate::Lookup(p_ptr->connection_state, connection_id);
}

quint64 PauseCache::copyStates(StateList& sessions, StateList& connections) const
{
    const auto copy = [](const QMap<quint64, State>& from, StateList& to) {
        to.clear();
        to.reserve(static_cast<size_t>(from.size()));
        for (auto it = from.constBegin(); it != from.constEnd(); ++it)
            to.emplace_back(it.key(), it.value());
    };
    // One lock for both copies and the number, so that no change can slip in between and the
    // revision fits the states exactly.
    const MutexLock hold(p_ptr->mutex);
    copy(p_ptr->session_state, sessions);
    copy(p_ptr->connection_state, connections);
    return p_ptr->revision.load();
}
