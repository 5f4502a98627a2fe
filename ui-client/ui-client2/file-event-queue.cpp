/*
 * Passes file events between threads by value: push appends at the tail, while pop and peekFirst
 * read the head, so events leave first in, first out. No reference or iterator gets out from under
 * the lock. An answer from contains or numOfItem may be outdated once it returns, so a consumer
 * should rely on the result of pop rather than on an earlier count.
 */
#include "ui-client/ui-client2/file-event-queue.h"

#include <algorithm>

void FileEventQ2::push(const FileEvent& e)
{
    const std::lock_guard<std::mutex> hold(mutex);
    m_event_list.append(e);
}

int FileEventQ2::pop(FileEvent& e)
{
    const std::lock_guard<std::mutex> hold(mutex);
    if (m_event_list.isEmpty())
        return -1;
    e = m_event_list.takeFirst();
    return 0;
}

bool FileEventQ2::peekFirst(FileEvent& e) const
{
    const std::lock_guard<std::mutex> hold(mutex);
    if (m_event_list.isEmpty())
        return false;
    e = m_event_list.first();
    return true;
}

bool FileEventQ2::contains(const FileEvent& e) const
{
    const std::lock_guard<std::mutex> hold(mutex);
    for (const FileEvent& stored : m_event_list) {
        if (stored == e)
            return true;
    }
    return false;
}

bool FileEventQ2::remove(const FileEvent& e)
{
    const std::lock_guard<std::mutex> hold(mutex);
    if (m_event_list.isEmpty())
        return true;
    for (auto it = m_event_list.begin(); it != m_event_list.end(); ++it) {
        if (*it == e) {
            m_event_list.erase(it);
            return true;
        }
    }
    return false;
}

bool FileEventQ2::remove(quint64 session_id, const ustring& path)
{
    FileEvent probe;
    probe.m_session_id = session_id;
    probe.m_path = path;
    // The other overload takes the mutex itself and std::mutex is not recursive, so this call has
    // to come before the lock below.
    if (!path.empty())
        return remove(probe);

    const std::lock_guard<std::mutex> hold(mutex);
    if (m_event_list.isEmpty())
        return true;
    // Comparing sizes tells whether anything matched: five events with two matches leave three, so
    // the result is true.
    const int before = m_event_list.size();
    m_event_list.erase(std::remove_if(m_event_list.begin(), m_event_list.end(),
                                      [&probe](const FileEvent& stored) { return stored == probe; }),
                       m_event_list.end());
    return m_event_list.size() != before;
}

int FileEventQ2::numOfItem() const
{
    const std::lock_guard<std::mutex> hold(mutex);
    return m_event_list.size();
}

void FileEventQ2::clear()
{
    const std::lock_guard<std::mutex> hold(mutex);
    m_event_list.clear();
}
