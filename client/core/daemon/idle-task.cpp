#include "client/core/daemon/internal/idle-task.h"

IdleTask::IdleTask() : Task(nullptr, nullptr) {}

IdleTask::~IdleTask()
{
    Stop();
    Join();
}

void IdleTask::DoTask()
{
    // Wait returns at once while paused; the nap keeps that from spinning.
    while (GetState() != STOP)
        if (Wait(1) != 0 && GetState() == PAUSE)
            Nap();
}
