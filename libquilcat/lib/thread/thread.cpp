/*
 * Runs a Runnable, or a subclass's Run, on a POSIX thread and follows its life in an atomic state.
 * Start hands the object to Execute on the new thread, which records the id, calls Run and marks
 * the end, while Terminate only changes the state that Run may poll.
 */
#include "libquilcat/lib/thread/thread.h"

#include <sched.h>

namespace DriftvaleApplication {

Thread::Thread() : Thread(nullptr) {}

Thread::Thread(Runnable* r) : runnable(r)
{
    pthread_attr_init(&attr);
}

Thread::~Thread()
{
    const ThreadState s = state.load();
    // STATE_NEW is left out because handle names no thread before a successful Start.
    if ((s == STATE_RUNNING || s == STATE_STOPING || s == STATE_FINISHED) && Joinable()) {
        Terminate();
        Join();
    }
    pthread_attr_destroy(&attr);
}

void Thread::Run()
{
    if (runnable)
        runnable->Run();
}

int Thread::Start()
{
    // Stored before the creation: a short Run may end at once, and a later store would overwrite
    // its STATE_FINISHED.
    state.store(STATE_RUNNING);
    const int rc = pthread_create(&handle, &attr, &Thread::Execute, this);
    if (rc != 0)
        state.store(STATE_NEW);
    return rc;
}

void* Thread::Execute(void* self)
{
    Thread* const thread = static_cast<Thread*>(self);
    thread->id.store(static_cast<unsigned long>(pthread_self()));
    thread->Run();
    thread->state.store(STATE_FINISHED);
    return nullptr;
}

int Thread::Join()
{
    const int rc = pthread_join(handle, nullptr);
    state.store(STATE_JOINED);
    return rc;
}

int Thread::Detach()
{
    const int rc = pthread_detach(pthread_self());
    if (rc == 0)
        is_detached.store(true);
    return rc;
}

void Thread::Terminate()
{
    // The exchange succeeds only from STATE_RUNNING, so a late request cannot overwrite
    // STATE_FINISHED or STATE_JOINED.
    ThreadState running = STATE_RUNNING;
    state.compare_exchange_strong(running, STATE_STOPING);
}

void Thread::Yield()
{
    sched_yield();
}

int Thread::SetStackSize(unsigned bytes)
{
    return pthread_attr_setstacksize(&attr, bytes);
}

} // namespace DriftvaleApplication
