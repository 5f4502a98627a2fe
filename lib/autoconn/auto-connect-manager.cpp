/*
 * Runs connection tests in parallel and picks the best-ranked result. TestConnection sorts the
 * workers, starts them under the manager's mutex and waits. A worker's thread runs DoTask, clears
 * its running flag and wakes the manager, which then reads flags and results anew. Both sit under
 * the worker's own mutex, and their order matters: result first, flag second, wake-up last.
 */
#include "lib/autoconn/auto-connect-manager.h"

#include <algorithm>
#include <system_error>

#include "lib/autoconn/autoconn-internal.h"
#include "lib/log/logger.h"

namespace {
}

AutoConnectWorker::~AutoConnectWorker()
{
    Join();
}

void AutoConnectWorker::SetSuccess(const AutoConnectResult& result)
{
    const MutexLock lock(m_mutex);
    m_result = result;
}

bool AutoConnectWorker::IsRunning() const
{
    const MutexLock lock(m_mutex);
    return m_is_running;
}

bool AutoConnectWorker::IsSuccess() const
{
    const MutexLock lock(m_mutex);
    return !m_result.IsEmpty();
}

AutoConnectResult AutoConnectWorker::GetResult() const
{
    const MutexLock lock(m_mutex);
    return m_result;
}

bool AutoConnectWorker::Start(AutoConnectManager* manager)
{
    m_manager = manager;
    const MutexLock lock(m_mutex);
    try {
        // The mutex is already held, so the new thread blocks at its first lock until the wait
        // below lets go of it.
        m_thread = std::thread(&AutoConnectWorker::TaskFunction, this);
    } catch (const std::system_error& e) {
        LOG_ERROR(kLog, "Failed to create test thread: %s", e.what());
        return false;
    }
    LOG_DEBUG(kLog, "waiting thread creation");
    m_cond.Wait(m_mutex, [this]() REQUIRES(m_mutex) { return m_started; });
    return true;
}

void AutoConnectWorker::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void AutoConnectWorker::TaskFunction()
{
    {
        const MutexLock lock(m_mutex);
        m_started = true;
        m_is_running = true;
    }
    m_cond.NotifyAll();
    DoTask();
    {
        const MutexLock lock(m_mutex);
        // Drops only after DoTask has returned, so whoever sees a stopped worker also sees the
        // result it stored.
        m_is_running = false;
    }
    if (m_manager != nullptr) {
        LOG_DEBUG(kLog, "thread notifying manager");
        m_manager->Notify();
    }
    LOG_DEBUG(kLog, "thread %p exit", static_cast<void*>(this));
}

void AutoConnectManager::AddTest(std::unique_ptr<AutoConnectWorker> worker)
{
    m_task_list.push_back(std::move(worker));
}

bool AutoConnectManager::CompareTasks(const std::unique_ptr<AutoConnectWorker>& a,
                                      const std::unique_ptr<AutoConnectWorker>& b)
{
    return a->GetPriority() < b->GetPriority();
}

void AutoConnectManager::Notify()
{
    // Without the mutex the signal could fall between the waiter's check and its sleep and be
    // lost.
    const MutexLock lock(m_mutex);
    LOG_DEBUG(kLog, "signal");
    m_cond.NotifyAll();
}

bool AutoConnectManager::IsTestCompleted() const
{
    // Relies on the sorted list. With priority 1 stopped empty, 2 stopped with a result and 3
    // running, the first is passed over and the second returns true without a look at the third.
    for (const auto& worker : m_task_list) {
        if (worker->IsRunning()) {
            LOG_DEBUG(kLog, "higher priority thread is still running, not yet complete");
            return false;
        }
        if (worker->IsSuccess()) {
            LOG_DEBUG(kLog, "higher priority thread is successfully stopped, test complete");
            return true;
        }
        LOG_DEBUG(kLog, "higher priority thread is stopped, ignore this case");
    }
    LOG_DEBUG(kLog, "all threads are stopped, test complete");
    return true;
}

int AutoConnectManager::TestConnection(AutoConnectResult& result)
{
    if (m_task_list.empty())
        return -1;
    std::stable_sort(m_task_list.begin(), m_task_list.end(), CompareTasks);
    {
        const MutexLock lock(m_mutex);
        for (const auto& worker : m_task_list)
            worker->Start(this);
        LOG_DEBUG(kLog, "all threads are running");
        m_cond.Wait(m_mutex, [this]() REQUIRES(m_mutex) { return IsTestCompleted(); });
    }
    for (const auto& worker : m_task_list) {
        if (worker->IsRunning())
            LOG_DEBUG(kLog, "thread of priority %d is still running", worker->GetPriority());
    }
    for (const auto& worker : m_task_list)
        worker->Join();
    Cleanup(result);
    return result.IsEmpty() ? -1 : 0;
}

void AutoConnectManager::Cleanup(AutoConnectResult& result)
{
    // Runs after the joins, so results are final. The first success in sorted order fills result,
    // and later ones no longer pass IsEmpty.
    for (const auto& worker : m_task_list) {
        if (result.IsEmpty() && worker->IsSuccess())
            result = worker->GetResult();
    }
    m_task_list.clear();
}
