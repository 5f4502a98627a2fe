/*
 * Keeps one running LongPoller per connection in a map and routes session calls to it by
 * connection id. Register creates and starts the poller when a connection is first seen; the other
 * calls work on pollers that already exist. The lookup and the call on the poller found run under
 * the same manager mutex, so a poller can't be erased while another caller is still using it
 * through the map.
 */
#include "client/core/daemon/internal/long-poll-manager.h"

#include "client/core/daemon/internal/daemon-internal.h"
#include "client/core/daemon/internal/long-poller.h"
#include "lib/log/logger.h"

namespace {

constexpr char kLongPollManagerLog[] = "long_poll_manager_debug";

} // namespace

LongPollManager& LongPollManager::GetInstance()
{
    static LongPollManager instance;
    return instance;
}

LongPollManager::LongPollManager() = default;

LongPollManager::~LongPollManager() = default;

int LongPollManager::Register(uint64_t conn_id, uint64_t sess_id, Syncer* syncer)
{
    LOG_DEBUG(kLongPollManagerLog, "Register session %llu (connection %llu).", Id(sess_id), Id(conn_id));
    const std::lock_guard<std::mutex> hold(mutex);
    // For a connection not seen before, operator[] inserts an empty slot, and that null pointer is
    // the sign that a poller has to be built. A later call for the same connection keeps the
    // running poller, and its syncer argument goes unused.
    std::unique_ptr<LongPoller>& poller = pollers[conn_id];
    if (!poller) {
        poller = std::make_unique<LongPoller>(conn_id, syncer);
        poller->Init();
        poller->Run();
    }
    return poller->Register(sess_id);
}

int LongPollManager::Remove(uint64_t conn_id, uint64_t sess_id)
{
    LOG_DEBUG(kLongPollManagerLog, "Remove session %llu (connection %llu).", Id(sess_id), Id(conn_id));
    const std::lock_guard<std::mutex> hold(mutex);
    const auto found = pollers.find(conn_id);
    if (found == pollers.end())
        return 0;
    // Session id 0 stands for the whole connection. Another id takes out just that session, and
    // the poller keeps running even when no session is left.
    if (sess_id != 0)
        return found->second->Remove(sess_id);
    // Join waits with the manager mutex held, so the poller's thread must not call into this
    // manager on its way out.
    found->second->Stop();
    found->second->Join();
    pollers.erase(found);
    return 0;
}

int LongPollManager::Pause(uint64_t conn_id)
{
    LOG_DEBUG(kLongPollManagerLog, "Pause connection %llu.", Id(conn_id));
    const std::lock_guard<std::mutex> hold(mutex);
    const auto found = pollers.find(conn_id);
    if (found != pollers.end())
        found->second->Pause();
    return 0;
}

int LongPollManager::Resume(uint64_t conn_id)
{
    LOG_DEBUG(kLongPollManagerLog, "Resume connection %llu.", Id(conn_id));
    const std::lock_guard<std::mutex> hold(mutex);
    const auto found = pollers.find(conn_id);
    if (found == pollers.end())
        return -1;
    found->second->Resume();
    return 0;
}

int LongPollManager::Subscribe(uint64_t conn_id, uint64_t sess_id)
{
    LOG_DEBUG(kLongPollManagerLog, "Subscribe session %llu (connection %llu).", Id(sess_id), Id(conn_id));
    const std::lock_guard<std::mutex> hold(mutex);
    const auto found = pollers.find(conn_id);
    if (found == pollers.end())
        return -1;
    found->second->Subscribe(sess_id);
    return 0;
}

int LongPollManager::Unsubscribe(uint64_t conn_id, uint64_t sess_id)
{
    LOG_DEBUG(kLongPollManagerLog, "Unsubscribe session %llu (connection %llu).", Id(sess_id), Id(conn_id));
    const std::lock_guard<std::mutex> hold(mutex);
    const auto found = pollers.find(conn_id);
    if (found != pollers.end())
        found->second->Unsubscribe(sess_id);
    return 0;
}

int LongPollManager::RemoveAll()
{
    LOG_DEBUG(kLongPollManagerLog, "Remove all long pollers.");
    const std::lock_guard<std::mutex> hold(mutex);
    // All pollers are told to stop before the first is joined, so they wind down side by side and
    // the wait is about that of the slowest.
    for (auto& [conn_id, poller] : pollers)
        poller->Stop();
    for (auto& [conn_id, poller] : pollers)
        poller->Join();
    pollers.clear();
    return 0;
}

size_t LongPollManager::Size() const
{
    const std::lock_guard<std::mutex> hold(mutex);
    return pollers.size();
}
