#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>

#include "libquilcat/lib/thread/runnable.h"

namespace DriftvaleApplication {

// One POSIX thread: a subclass overrides Run, or the object is given a
// Runnable whose Run it calls. Start, Join, Terminate and the destructor
// belong to the owning thread; the thread itself records its id and its
// end. A subclass guards what its Run shares with the owner itself.
class Thread : public Runnable {
public:
    enum ThreadState {
        STATE_NEW = 0,
        STATE_RUNNING = 1,
        STATE_STOPING = 2,
        STATE_FINISHED = 3,
        STATE_JOINED = 4
    };

    Thread();
    explicit Thread(Runnable* runnable); // takes ownership
    // A started thread that can still be joined is asked to stop and waited
    // for. A subclass's own members are gone by then: one whose Run uses them
    // stops and joins in its own destructor.
    ~Thread() override;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void Run() override;

    // 0, or the error of the thread creation with the state back at STATE_NEW.
    int Start();
    // The result of the wait; STATE_JOINED afterwards.
    int Join();
    // Detaches the calling thread (the object's own when called from Run).
    int Detach();
    // Only a request: Run sees it through IsRunning.
    void Terminate();
    static void Yield();
    int SetStackSize(unsigned bytes);

    unsigned long GetId() const { return id.load(); }
    ThreadState GetState() const { return state.load(); }
    bool IsDetached() const { return is_detached.load(); }
    bool IsRunning() const { return state.load() == STATE_RUNNING; }
    bool IsFinished() const { return state.load() == STATE_FINISHED; }
    bool IsJoined() const { return state.load() == STATE_JOINED; }
    bool Joinable() const { return !IsJoined() && !IsDetached(); }

private:
    static void* Execute(void* self);

    pthread_t handle{};
    pthread_attr_t attr;
    std::atomic<unsigned long> id{0};
    std::unique_ptr<Runnable> runnable;
    std::atomic<ThreadState> state{STATE_NEW};
    std::atomic<bool> is_detached{false};
};

} // namespace DriftvaleApplication
