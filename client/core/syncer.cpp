/*
 * Writes each request with its arguments to the call record as text, such as "AddRescanEvent(7,
 * true)", and starts no work itself.
 */
#include "client/core/syncer.h"

#include <string>

Syncer::Syncer() : m_calls("syncer_debug", "Syncer") {}

void Syncer::AddPullEventJob(uint64_t sess_id)
{
    m_calls.Add("AddPullEventJob(" + std::to_string(sess_id) + ")");
}

void Syncer::AddRescanEvent(uint64_t sess_id, bool merge)
{
    m_calls.Add("AddRescanEvent(" + std::to_string(sess_id) + ", " + (merge ? "true" : "false") + ")");
}
