#pragma once

#include <atomic>
#include <pthread.h>

#include "include/mutex.h"

class TaskManager;
class TaskContext;

// The base of every long-running thread of the daemon. A derived task puts
// its loop in DoTask() and leaves it once GetState() or Wait() says the task
// no longer runs; the controlling thread starts it with Run(), steers it with
// Pause(), Resume() and Stop(), and collects it with Join(). A task that has
// ended and been joined may be run again.
class Task {
public:
    enum State { RUN = 0, PAUSE = 1, STOP = 2 };

    // owner and ctx are kept for derived tasks, not owned.
    Task(TaskManager* owner, TaskContext* ctx);
    // Sets STOP and joins a thread still running, since that thread works on
    // this object. Derived tasks stop and join in their own destructors, so
    // that their loop never sees a half-destroyed task.
    virtual ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    virtual int Init();
    // Starts the thread; -1 when it is already started or cannot be created.
    int Run();
    virtual int Pause();
    virtual int Resume();
    virtual int Stop();
    // Breaks off work in progress; the base has none.
    virtual int SetAbort(bool abort);

    State GetState();
    void SetState(State state);
    // For a derived task that changes its state together with its own data;
    // unlocking yields the processor.
    void LockState() ACQUIRE(m_state_mutex);
    void UnlockState() RELEASE(m_state_mutex);

    // Sleeps up to seconds while the task stays in RUN: 0 when the full time
    // passed (at once for 0 seconds), -1 as soon as it is paused or stopped.
    int Wait(unsigned seconds);
    // The state at the top of a loop's round. A paused task first naps up
    // to a second, or until its state changes, and gets PAUSE back: the loop
    // does its round's own chores and looks again.
    State NextRound();
    // Waits for the thread to end; -1 when it was not started.
    int Join();
    // Id of the running thread; -1 when not started or after Join().
    int GetId() const;

    // Ids increase by one per started task over the whole process.
    static int CreateTaskId();

protected:
    virtual void DoTask();
    // One slice of Wait(), 100 ms.
    virtual void Nap();

    TaskManager* const m_owner;
    TaskContext* const m_ctx;

private:
    static void* Exec(void* task);

    State m_state GUARDED_BY(m_state_mutex) = STOP;
    Mutex m_state_mutex;
    pthread_t m_tid GUARDED_BY(m_state_mutex){};
    std::atomic<int> m_task_id{-1};
};
