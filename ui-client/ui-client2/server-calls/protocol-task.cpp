/*
 * Carries a runner through its life on a second thread: setRunner moves and wires it, start queues
 * its run, and slotTaskDone joins the thread and deletes it. The state flags and progress figures
 * are written on the owner's thread, so they need no lock. Work reaches the runner through its
 * event queue, while abort and progress polls bypass that queue because the run keeps it busy.
 */
#include "ui-client/ui-client2/server-calls/protocol-task.h"

#include "lib/log/logger.h"
#include "ui-client/ui-client2/server-calls/server-calls-internal.h"

namespace {

constexpr int kProgressPeriodMs = 2000;

} // namespace

ProtocolTask::ProtocolTask(QObject* parent)
    : QObject(parent), m_timer(new QTimer(this)), m_run_thread(std::make_unique<QThread>())
{
}

// The flag is raised first because quit takes effect only when the running slot returns to the
// thread's event loop; without it, wait could last as long as the request.
ProtocolTask::~ProtocolTask()
{
    // A runner still going at shut-down is stopped and waited for.
    if (m_runner) {
        m_runner->slotAbortTask_StartFromDownloadTask();
    }
    m_run_thread->quit();
    m_run_thread->wait();
    if (m_runner) {
        m_runner->holdRun();
    }
}

void ProtocolTask::setRunner(std::unique_ptr<ProtocolRunner> runner)
{
    m_runner = std::move(runner);
    m_runner->moveToThread(m_run_thread.get());
    ProtocolRunner* r = m_runner.get();
    connect(this, &ProtocolTask::sigStartTask_StartToProtocolRunner, r,
            &ProtocolRunner::slotStartTask_StartFromDownloadTask);
    // Direct, because a queued call would sit behind the run it is meant to stop.
    connect(this, &ProtocolTask::sigAbortTask_StartToProtocolRunner, r,
            &ProtocolRunner::slotAbortTask_StartFromDownloadTask, Qt::DirectConnection);
    connect(r, &ProtocolRunner::sigUpdateProgress_StartToDownloadTask, this,
            &ProtocolTask::slotUpdateProgress_StartFromRunner);
    connect(r, &ProtocolRunner::sigJobDone_StartToDownloadTask, this,
            &ProtocolTask::slotTaskDone_StartFromProtocolRunner);
    LOG_DEBUG(kDefaultComponentLog, "setRunner done\n");
}

void ProtocolTask::start()
{
    if (m_running) {
        LOG_ERROR(kDefaultComponentLog, "use already running thread?\n");
        return;
    }
    if (!m_runner) {
        LOG_ERROR(kDefaultComponentLog, "use unset object.\n");
        return;
    }
    m_timer->setInterval(kProgressPeriodMs);
    // The runner belongs to the busy thread, so a queued poll would arrive after the run. Direct
    // connection makes it run on the timer's thread instead.
    connect(m_timer, &QTimer::timeout, m_runner.get(), &ProtocolRunner::slotUpdateProgress_StartFromTimer,
            Qt::DirectConnection);
    m_timer->start();
    m_run_thread->start();
    m_running = true;
    m_fail = false;
    m_aborted = false;
    m_progress = 0;
    m_total = 0;
    m_runner->holdRun();
    emit sigStartTask_StartToProtocolRunner();
}

// Marks the task stopped at once, but the runner stays until its end is reported, so isIdle
// remains false in between.
void ProtocolTask::abort()
{
    if (m_runner) {
        emit sigAbortTask_StartToProtocolRunner();
    }
    m_running = false;
    m_fail = true;
    m_aborted = true;
}

void ProtocolTask::slotUpdateProgress_StartFromRunner(quint64 progress, quint64 total)
{
    m_progress = progress;
    m_total = total;
    emit sigUpdateProgress_StartToDownloadManager(m_task_id);
}

void ProtocolTask::slotTaskDone_StartFromProtocolRunner(int return_code)
{
    m_timer->stop();
    disconnect(m_timer, nullptr, m_runner.get(), nullptr);
    m_run_thread->quit();
    // The runner reports its end before it drops its stream and channel. Joining the thread here
    // lets that finish before the runner is deleted.
    m_run_thread->wait();
    m_runner->holdRun();
    disconnect(this, nullptr, m_runner.get(), nullptr);
    disconnect(m_runner.get(), nullptr, this, nullptr);
    m_runner.reset();
    // An abort already marked the task failed; its runner's code does not undo that.
    m_fail = m_fail || return_code < 0;
    m_running = false;
    // Sent after the runner is gone and the flags are set, so a listener already sees an idle task
    // with its final result.
    emit sigUpdateProgress_StartToDownloadManager(m_task_id);
}
