/*
 * Keeps file events in arrival order in a list, with an index of list iterators by key and a count
 * by task beside it. The iterators stay valid because erasing from a std::list disturbs no other
 * element. Additions go through push and removals through eraseLocked, takeAll or clear, which
 * keep the three containers in step under the mutex.
 */
#include "ui-client/ui-client2/model/file-event-queue.h"

#include <functional>

size_t FileEventQ2::KeyHash::operator()(const Key& k) const
{
    // The multiplication and the shift keep equal parts from cancelling out, as a plain XOR of the
    // same path and option text would.
    const size_t h = std::hash<std::string>()(k.path) ^ (std::hash<quint64>()(k.session_id) * 31);
    return h ^ (std::hash<std::string>()(k.opt) << 1);
}

FileEventQ2::Key FileEventQ2::KeyOf(const FileEvent& e)
{
    return Key{e.m_session_id, e.m_path.str(), e.m_opt.str()};
}

void FileEventQ2::push(const FileEvent& e)
{
    const MutexLock hold(mutex);
    // Room is made before the append: with capacity 3 and three events held, the oldest goes and
    // the size is 3 again.
    if (m_capacity > 0 && m_events.size() >= m_capacity)
        eraseLocked(m_events.begin());
    m_events.push_back(e);
    m_index[KeyOf(e)].push_back(std::prev(m_events.end()));
    ++m_per_task[e.m_session_id];
}

void FileEventQ2::eraseLocked(Events::iterator at)
{
    // The key is computed from the stored event, so both lookups must come before the list erase
    // that destroys it.
    const auto key = m_index.find(KeyOf(*at));
    if (key != m_index.end()) {
        std::deque<Events::iterator>& of_key = key->second;
        // The event erased is nearly always its key's oldest.
        for (auto it = of_key.begin(); it != of_key.end(); ++it) {
            // Compares positions, not contents, since duplicates share one key.
            if (*it == at) {
                of_key.erase(it);
                break;
            }
        }
        if (of_key.empty())
            m_index.erase(key);
    }
    const auto task = m_per_task.find(at->m_session_id);
    // A task at zero must leave the map, because contains and remove take presence as proof of an
    // event.
    if (task != m_per_task.end() && --task->second == 0)
        m_per_task.erase(task);
    m_events.erase(at);
}

bool FileEventQ2::eraseFirstLocked(const FileEvent& probe)
{
    if (!probe.m_path.empty()) {
        const auto key = m_index.find(KeyOf(probe));
        if (key == m_index.end())
            return false;
        eraseLocked(key->second.front());
        return true;
    }
    if (m_per_task.count(probe.m_session_id) == 0)
        return false;
    for (auto it = m_events.begin(); it != m_events.end(); ++it) {
        if (it->m_session_id == probe.m_session_id) {
            eraseLocked(it);
            return true;
        }
    }
    return false;
}

int FileEventQ2::pop(FileEvent& e)
{
    const MutexLock hold(mutex);
    if (m_events.empty())
        return -1;
    // Copied, not moved: eraseLocked still needs the stored path and option to find the key.
    FileEvent first = m_events.front();
    eraseLocked(m_events.begin());
    e = std::move(first);
    return 0;
}

std::list<FileEvent> FileEventQ2::takeAll()
{
    std::list<FileEvent> taken;
    const MutexLock hold(mutex);
    // The index would now point into the list handed out, so it is emptied under the same lock.
    taken.swap(m_events);
    m_index.clear();
    m_per_task.clear();
    return taken;
}

bool FileEventQ2::peekFirst(FileEvent& e) const
{
    const MutexLock hold(mutex);
    if (m_events.empty())
        return false;
    e = m_events.front();
    return true;
}

bool FileEventQ2::contains(const FileEvent& e) const
{
    const MutexLock hold(mutex);
    if (e.m_path.empty())
        return m_per_task.count(e.m_session_id) != 0;
    return m_index.count(KeyOf(e)) != 0;
}

bool FileEventQ2::remove(const FileEvent& e)
{
    const MutexLock hold(mutex);
    return m_events.empty() || eraseFirstLocked(e);
}

bool FileEventQ2::remove(quint64 session_id, const ustring& path)
{
    FileEvent probe;
    probe.m_session_id = session_id;
    probe.m_path = path;
    if (!path.empty())
        return remove(probe);

    // Locked only here, because remove(probe) above takes the mutex itself.
    const MutexLock hold(mutex);
    if (m_events.empty())
        return true;
    if (m_per_task.count(session_id) == 0)
        return false;
    for (auto it = m_events.begin(); it != m_events.end();) {
        // Fetched first, since the erase invalidates it.
        const auto next = std::next(it);
        if (it->m_session_id == session_id)
            eraseLocked(it);
        it = next;
    }
    return true;
}

int FileEventQ2::numOfItem() const
{
    const MutexLock hold(mutex);
    return static_cast<int>(m_events.size());
}

void FileEventQ2::clear()
{
    const MutexLock hold(mutex);
    m_events.clear();
    m_index.clear();
    m_per_task.clear();
}
