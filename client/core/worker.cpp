#include "client/core/worker.h"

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
