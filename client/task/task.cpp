/*
 * Wraps a POSIX thread whose loop is steered through a shared state. Run sets RUN and creates the
 * thread, the loop polls the state between pieces of work, and Join collects the thread and clears
 * the id so that Run works again.
 */
#include "client/task/task.h"

#include <chrono>
#include <sched.h>
#include <thread>

Task::Task(TaskManager* owner, TaskContext* ctx) : m_owner(owner), m_ctx(ctx) {}

Task::~Task()
{
    SetState(STOP);
    Join();
}

int Task::Init()
{
    return 0;
}

int Task::Run()
{
    const MutexLock hold(m_state_mutex);
    if (m_task_id >= 0)
        return -1;
    // Set before the thread is created, or its loop could read the old STOP and end at once.
    m_state = RUN;
    if (pthread_create(&m_tid, nullptr, &Task::Exec, this) != 0) {
        m_state = STOP;
        return -1;
    }
    m_task_id = CreateTaskId();
    return 0;
}

void* Task::Exec(void* task)
{
    Task* const self = static_cast<Task*>(task);
    self->DoTask();
    self->SetState(STOP);
    return nullptr;
}

void Task::DoTask() {}

int Task::Pause()
{
    SetState(PAUSE);
    return 0;
}

int Task::Resume()
{
    SetState(RUN);
    return 0;
}

int Task::Stop()
{
    SetState(STOP);
    return 0;
}

int Task::SetAbort(bool)
{
    return 0;
}

Task::State Task::GetState()
{
    const MutexLock hold(m_state_mutex);
    return m_state;
}

void Task::SetState(State state)
{
    const MutexLock hold(m_state_mutex);
    m_state = state;
}

void Task::LockState()
{
    m_state_mutex.Lock();
}

void Task::UnlockState()
{
    m_state_mutex.Unlock();
    sched_yield();
}

void Task::Nap()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

Task::State Task::NextRound()
{
    const State state = GetState();
    if (state == PAUSE) {
        for (int nap = 0; nap < 10 && GetState() == PAUSE; ++nap)
            Nap();
    }
    // Returns the state read on entry, even if a nap ended because it changed; the next round sees
    // the new one.
    return state;
}

int Task::Wait(unsigned seconds)
{
    // Slices of 100 ms: 3 seconds make 30, with the state checked before each.
    for (unsigned long slices = 10UL * seconds; slices > 0; --slices) {
        if (GetState() != RUN)
            return -1;
        Nap();
    }
    return 0;
}

int Task::Join()
{
    pthread_t tid;
    {
        const MutexLock hold(m_state_mutex);
        if (m_task_id < 0)
            return -1;
        tid = m_tid;
    }
    // Joined with the mutex released, because Exec takes it in its final SetState and would
    // otherwise never finish.
    if (pthread_join(tid, nullptr) != 0)
        return -1;
    m_task_id = -1;
    return 0;
}

int Task::GetId() const
{
    return m_task_id;
}

int Task::CreateTaskId()
{
    static Mutex count_mutex;
    static int task_count = 0;
    const MutexLock hold(count_mutex);
    return task_count++;
}
