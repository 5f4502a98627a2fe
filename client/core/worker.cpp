/*
 * Records each pause, resume and abort offer as text; the first two then go on to IdleTask, while
 * an offer leaves the barrier alone.
 */
#include "client/core/worker.h"

#include <string>

Worker::Worker() : m_calls("worker_debug", "Worker") {}

int Worker::Pause()
{
    m_calls.Add("Pause()");
    return IdleTask::Pause();
}

int Worker::Resume()
{
    m_calls.Add("Resume()");
    return IdleTask::Resume();
}

void Worker::SetAbort(const AbortFilter& filter, Barrier*)
{
    // Session 7 with connection 3 reads "SetAbort(sess 7, conn 3)".
    std::string offer = "SetAbort(";
    if (filter.sess_id_set)
        offer += "sess " + std::to_string(filter.sess_id);
    if (filter.conn_id_set)
        offer += std::string(filter.sess_id_set ? ", " : "") + "conn " + std::to_string(filter.conn_id);
    m_calls.Add(offer + ")");
}
