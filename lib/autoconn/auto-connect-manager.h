#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "include/mutex.h"
#include "lib/autoconn/auto-connect-result.h"

class AutoConnectManager;

// One connection test, run on a thread of its own by an AutoConnectManager.
// A kind of test provides DoTask and reports a found path with SetSuccess;
// the result never changes once the test has ended.
class AutoConnectWorker {
public:
    AutoConnectWorker() = default;
    // Joins the thread when it is still joinable.
    virtual ~AutoConnectWorker();
    AutoConnectWorker(const AutoConnectWorker&) = delete;
    AutoConnectWorker& operator=(const AutoConnectWorker&) = delete;

    // Lower wins among the workers of one manager.
    void SetPriority(int priority) { m_priority = priority; }
    int GetPriority() const { return m_priority; }

    void SetSuccess(const AutoConnectResult& result);
    bool IsRunning() const;
    bool IsSuccess() const;
    AutoConnectResult GetResult() const;

protected:
    virtual void DoTask() = 0;

private:
    friend class AutoConnectManager;

    // Starts the thread and returns once it has begun; false when no thread
    // could be made, which leaves the worker stopped without a result.
    bool Start(AutoConnectManager* manager);
    void Join();
    void TaskFunction();

    std::thread m_thread;
    mutable Mutex m_mutex;
    CondVar m_cond;
    // started is set once by the thread and never cleared, so a test that
    // ends before Start looks cannot be missed.
    bool m_started GUARDED_BY(m_mutex) = false;
    bool m_is_running GUARDED_BY(m_mutex) = false;
    AutoConnectResult m_result GUARDED_BY(m_mutex);
    // Set before the thread starts.
    int m_priority = 0;
    AutoConnectManager* m_manager = nullptr;
};

// Runs the workers of one test side by side and hands back the best-ranked
// success: a success counts once every better-ranked worker has ended
// without one. No test is interrupted; TestConnection returns after every
// thread it started has ended. Used for one test, by one thread.
class AutoConnectManager {
public:
    AutoConnectManager() = default;
    ~AutoConnectManager() = default;
    AutoConnectManager(const AutoConnectManager&) = delete;
    AutoConnectManager& operator=(const AutoConnectManager&) = delete;

    void AddTest(std::unique_ptr<AutoConnectWorker> worker);
    // 0 when result ends non-empty, else -1; -1 at once without workers. A
    // result that is not empty on entry is kept and counts as success.
    int TestConnection(AutoConnectResult& result);

    static bool CompareTasks(const std::unique_ptr<AutoConnectWorker>& a,
                             const std::unique_ptr<AutoConnectWorker>& b);

private:
    friend class AutoConnectWorker;

    // Called by a worker's thread once its test ended; it holds no lock of
    // its own then. Lock order: the manager's mutex before a worker's.
    void Notify();
    bool IsTestCompleted() const REQUIRES(m_mutex);
    void Cleanup(AutoConnectResult& result);

    Mutex m_mutex;
    CondVar m_cond;
    std::vector<std::unique_ptr<AutoConnectWorker>> m_task_list;
};
