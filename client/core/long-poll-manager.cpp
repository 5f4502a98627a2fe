/*
 * Turns each request into a line of text, the method's name with its ids, and adds it to m_calls,
 * which calls() exposes for reading. Ids are written as given, so session 0 in Remove shows as a
 * plain 0.
 */
#include "client/core/long-poll-manager.h"

#include <string>

namespace {

std::string Ids(uint64_t a, uint64_t b)
{
    return std::to_string(a) + ", " + std::to_string(b);
}

} // namespace

LongPollManager& LongPollManager::GetInstance()
{
    // Built on the first call, and only once even when threads race for it.
    static LongPollManager instance;
    return instance;
}

LongPollManager::LongPollManager() : m_calls("long_poll_manager_debug", "LongPollManager") {}

int LongPollManager::Register(uint64_t conn_id, uint64_t sess_id, Syncer*)
{
    m_calls.Add("Register(" + Ids(conn_id, sess_id) + ")");
    return 0;
}

void LongPollManager::Subscribe(uint64_t conn_id, uint64_t sess_id)
{
    m_calls.Add("Subscribe(" + Ids(conn_id, sess_id) + ")");
}

void LongPollManager::Remove(uint64_t conn_id, uint64_t sess_id)
{
    m_calls.Add("Remove(" + Ids(conn_id, sess_id) + ")");
}

void LongPollManager::RemoveAll()
{
    m_calls.Add("RemoveAll()");
}

void LongPollManager::Pause(uint64_t conn_id)
{
    m_calls.Add("Pause(" + std::to_string(conn_id) + ")");
}

void LongPollManager::Resume(uint64_t conn_id)
{
    m_calls.Add("Resume(" + std::to_string(conn_id) + ")");
}
