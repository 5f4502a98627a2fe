/*
 * Reads folder listings on a background thread before a walk asks for them. Ahead queues folders,
 * Run reads them one at a time into m_done, and Take hands a listing over or reads the folder
 * itself. The mutex guards the queue, the finished listings and m_reading, and is released during
 * disk reads.
 */
#include "client/core/handlers/internal/folder-look-ahead.h"

#include <algorithm>
#include <system_error>
#include <utility>

FolderLookAhead::FolderLookAhead(int walk_flags) : m_flags(walk_flags) {}

FolderLookAhead::~FolderLookAhead()
{
    {
        MutexLock hold(m_mutex);
        m_stop = true;
    }
    // m_stop ends the waiting thread, while this atomic flag is seen inside a listing, where the
    // mutex is not held. Without it the join could last as long as a large folder's read.
    m_stopping.store(true);
    m_changed.NotifyAll();
    if (m_thread.joinable())
        m_thread.join();
}

void FolderLookAhead::Ahead(const std::vector<ustring>& folders)
{
    if (folders.empty())
        return;
    MutexLock hold(m_mutex);
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread(&FolderLookAhead::Run, this);
        } catch (const std::system_error&) {
            // No thread to be had: every folder is read when it is taken.
            return;
        }
    }
    // New folders go to the front in their given order, as a depth-first walk needs them: a and b
    // added before a waiting c gives a, b, c.
    m_queue.insert(m_queue.begin(), folders.begin(), folders.end());
    m_changed.NotifyAll();
}

FolderLookAhead::Listing FolderLookAhead::Take(const ustring& full_path)
{
    MutexLock hold(m_mutex);
    for (;;) {
        const auto found = m_done.find(full_path);
        if (found != m_done.end()) {
            Listing listing = std::move(found->second);
            m_done.erase(found);
            // A slot is free again.
            m_changed.NotifyAll();
            return listing;
        }
        if (m_reading != full_path)
            break;
        // The thread is reading this very folder, so waiting avoids a second read. The loop then
        // looks in m_done again.
        m_changed.Wait(m_mutex);
    }
    const auto queued = std::find(m_queue.begin(), m_queue.end(), full_path);
    // Taken off the queue so that the thread does not read it as well.
    if (queued != m_queue.end())
        m_queue.erase(queued);
    hold.Unlock();
    return Read(full_path);
}

void FolderLookAhead::Clear()
{
    MutexLock hold(m_mutex);
    m_queue.clear();
    m_done.clear();
}

void FolderLookAhead::Run()
{
    MutexLock hold(m_mutex);
    for (;;) {
        // Finished listings not yet taken are limited by kAhead, which bounds the memory held;
        // Take frees a slot.
        m_changed.Wait(m_mutex, [this]() REQUIRES(m_mutex) {
            return m_stop || (!m_queue.empty() && m_done.size() < kAhead);
        });
        if (m_stop)
            return;
        m_reading = m_queue.front();
        m_queue.pop_front();
        const ustring folder = m_reading;
        hold.Unlock();
        Listing listing = Read(folder);
        hold.Lock();
        // Storing the listing and clearing m_reading happen under one lock, so Take cannot find
        // the folder in neither place.
        m_done.emplace(folder, std::move(listing));
        m_reading.clear();
        m_changed.NotifyAll();
    }
}

FolderLookAhead::Listing FolderLookAhead::Read(const ustring& full_path) const
{
    Listing listing;
    listing.state = FileHelper::ListFolder(full_path, m_flags, [&](const DIR_ENTRY& entry) {
        if (m_stopping.load())
            return false;
        listing.entries.push_back(entry);
        return true;
    });
    return listing;
}
