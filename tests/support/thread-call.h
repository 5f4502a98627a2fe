#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace dvtest {

// Runs calls on the thread of a Qt object and waits for each, as a blocking
// queued call would, but hands the call over and back under a std::mutex:
// the thread checker sees through that, while a blocking queued call is
// ordered by locks inside Qt Core that it does not see. The posted event
// carries nothing; the call waits here, under the lock.
class ThreadCall : public QObject {
public:
    explicit ThreadCall(QObject& context) { moveToThread(context.thread()); }

    void Run(std::function<void()> call)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_call = std::move(call);
        m_done = false;
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
        m_changed.wait(lock, [this] { return m_done; });
    }

protected:
    bool event(QEvent* e) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_call) {
            lock.unlock();
            return QObject::event(e);
        }
        const std::function<void()> call = std::move(m_call);
        m_call = nullptr;
        call();
        m_done = true;
        m_changed.notify_all();
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_call;
    bool m_done = true;
};

} // namespace dvtest
