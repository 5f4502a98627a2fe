/*
 * Runs version downloads and share links on a handler thread and keeps the download history. A
 * download takes a ProtocolTask from the pool, gets an id, and is tracked in both m_history and
 * m_downloading_task_list until slotUpdateProgress sees it end and returns the task. An aborted
 * task waits in m_aborted_tasks until it is idle. Progress is written into the history as it is
 * reported and reaches the receivers on the timer's tick, while starts, ends and aborts are sent
 * at once. Call startThread before queueing work, and slotAbortAll before joinThread.
 */
#include "ui-client/ui-client2/downloads/version-download-manager.h"

#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/downloads/downloads-internal.h"
#include "ui-client/ui-client2/downloads/internal/download-runner.h"
#include "ui-client/ui-client2/downloads/internal/share-link-runner.h"
#include "ui-client/ui-client2/model/shell-api.h"

namespace {

// Queued connections copy their arguments through the metatype system, which finds each type by
// its name, so the names must be registered before the first such call.
void RegisterTypes()
{
    qRegisterMetaType<PObject>("PObject");
    qRegisterMetaType<VersionData>("VersionData");
    qRegisterMetaType<PathInfo>("PathInfo");
    qRegisterMetaType<QList<DownloadTaskData>>("QList<DownloadTaskData>");
}

} // namespace

VersionDownloadManager* VersionDownloadManager::getInstance()
{
    // Made once even if several threads call first. It is never deleted, so the destructor runs
    // only for managers made directly.
    static VersionDownloadManager* const instance = new VersionDownloadManager();
    return instance;
}

VersionDownloadManager::VersionDownloadManager()
    : m_handler_thread(std::make_unique<QThread>()), m_share_task(new ProtocolTask(this)),
      m_timer(new QTimer(this))
{
    RegisterTypes();
    for (int i = 0; i < kDownloadTasks; ++i) {
        // Tasks are reused from download to download. The share task gets no such connection, as
        // its outcome comes through its runner's signals.
        auto* task = new ProtocolTask(this);
        connect(task, &ProtocolTask::sigUpdateProgress_StartToDownloadManager, this,
                qOverload<int>(&VersionDownloadManager::slotUpdateProgress));
        m_task_pool.enqueue(task);
    }
    // Moves the children along with the manager, so the tasks and the timer must already exist
    // with this as their parent.
    moveToThread(m_handler_thread.get());
    m_timer->setInterval(kRefreshPeriodMs);
    connect(m_timer, &QTimer::timeout, this, qOverload<>(&VersionDownloadManager::slotUpdateProgress));
    // The timer belongs to the handler thread: it starts there.
    connect(m_handler_thread.get(), &QThread::started, m_timer, qOverload<>(&QTimer::start));
    // Direct, so that the lambda runs on the ending thread itself; a queued call would find no
    // event loop left to deliver it.
    connect(
        m_handler_thread.get(), &QThread::finished, this,
        [this] { const std::lock_guard<std::mutex> ended(m_join_mutex); }, Qt::DirectConnection);
}

VersionDownloadManager::~VersionDownloadManager()
{
    m_handler_thread->quit();
    joinThread();
}

void VersionDownloadManager::startThread()
{
    m_handler_thread->start();
}

void VersionDownloadManager::joinThread()
{
    // Only waits and does not ask the thread to end: slotAbortAll or the destructor must have
    // called quit. Call it from another thread, since a thread cannot wait for itself.
    m_handler_thread->wait();
    const std::lock_guard<std::mutex> joined(m_join_mutex);
}

void VersionDownloadManager::sendHistory()
{
    // The whole list is sent each time, not a change to it, so a receiver can simply replace what
    // it shows.
    emit sigRefreshDownloadTable(QList<DownloadTaskData>(m_history.begin(), m_history.end()));
}

void VersionDownloadManager::slotHandleCommand(PObject command)
{
    const PObject& message = command;
    const PObject& action = message.isMap() ? message["action"] : PObject::empty_object;
    if (!action.isString()) {
        LOG_ERROR(kLog, "Unexpected: command without action.");
        return;
    }
    const PObject& path = message["path"];
    const QString local_path = path.isString() ? QString::fromUtf8(path.asString().c_str()) : QString();
    // A command with another action is ignored without a log line.
    if (action.asString() == ustring("list_version")) {
        slotHandleVersionList(command);
    } else if (action.asString() == ustring("share_link")) {
        slotHandleShareLink(local_path);
    }
}

void VersionDownloadManager::slotHandleVersionList(PObject command)
{
    LOG_DEBUG(kLog, "VersionDownloadManager: Get command: %s\n", command.toString().c_str());
    const PObject& message = command;
    const PObject& path = message["path"];
    slotHandleVersionBrowse(path.isString() ? QString::fromUtf8(path.asString().c_str()) : QString());
}

bool VersionDownloadManager::FindPath(const QString& path, PathInfo& info)
{
    ustring real(path.toStdString());
    // The path is looked up in the form SHAPIGetRealPath leaves in real. Callers may use info only
    // when this returns true.
    if (SHAPIGetRealPath(real) != 0 || SystemDB::getPathInfoByPath(real, info) != 0) {
        return false;
    }
    // "a\b\c.txt" becomes "a/b/c.txt"; ShareLinkRunner relies on this to take the base name.
    info.relative_path = ustring(QString::fromUtf8(info.relative_path.c_str())
                                     .replace(QLatin1Char('\\'), QLatin1Char('/'))
                                     .toStdString());
    return true;
}

void VersionDownloadManager::slotHandleShareLink(QString path)
{
    PathInfo info;
    if (!FindPath(path, info)) {
        LOG_ERROR(kLog, "slotHandleShareLink: no sync task holds %s.", path.toUtf8().constData());
        return;
    }
    doShareLink(info);
}

void VersionDownloadManager::slotHandleVersionBrowse(QString path)
{
    PathInfo info;
    if (!FindPath(path, info)) {
        LOG_ERROR(kLog, "slotHandleVersionList: db op fail.");
        // The browser is launched even when the lookup fails, with a default PathInfo in place of
        // one that may be partly filled.
        info = PathInfo();
    }
    emit sigLaunchVersionBrowse(info);
}

bool VersionDownloadManager::isShareLinkIdle() const
{
    return m_share_task->isIdle();
}

int VersionDownloadManager::freeDownloadTasks() const
{
    return m_task_pool.size();
}

void VersionDownloadManager::doShareLink(PathInfo path_info)
{
    // A dropped request emits no signal, so a caller that must know asks isShareLinkIdle first.
    if (!m_share_task->isIdle()) {
        LOG_INFO(kLog, "A share link is being made; the new request is dropped.");
        return;
    }
    auto runner = std::make_unique<ShareLinkRunner>(path_info);
    // Connected before the move gives the runner away and before the start, so that no outcome is
    // missed.
    connect(runner.get(), &ShareLinkRunner::sigShowLink_StartToDownloadManager, this,
            &VersionDownloadManager::sigShareLinkDone);
    connect(runner.get(), &ShareLinkRunner::sigShareLinkFail_StartToDownloadManager, this,
            &VersionDownloadManager::sigShareLinkFail);
    connect(runner.get(), &ShareLinkRunner::sigShareLinkNoHost_StartToDownloadManager, this,
            &VersionDownloadManager::sigShareLinkNoHost);
    connect(runner.get(), &ShareLinkRunner::sigShareLinkNotSupport, this,
            &VersionDownloadManager::sigShareLinkNotSupport);
    m_share_task->setRunner(std::move(runner));
    m_share_task->start();
}

void VersionDownloadManager::slotHandlVersionDownload(VersionData version_data, PathInfo path_info,
                                                      QString location)
{
    // A request beyond the pool is refused, not queued, and leaves no history entry.
    if (m_task_pool.isEmpty()) {
        emit sigAllDownloadTaskBusy();
        return;
    }
    ProtocolTask* task = m_task_pool.dequeue();
    task->setRunner(std::make_unique<DownloadRunner>(version_data, path_info, location));
    // Ids count up from 1 and name a download, not a task: the same task carries a new id when it
    // is used again.
    const int task_id = m_task_id++;
    DownloadTaskData entry;
    entry.version_data = version_data;
    entry.path_info = path_info;
    entry.location = location;
    entry.total = version_data.size;
    entry.task_id = static_cast<uint64_t>(task_id);
    // The entry, the map and the task's id are set before the start, because slotUpdateProgress
    // drops a report whose id is not in both places.
    m_history.push_back(entry);
    m_downloading_task_list.insert(task_id, task);
    task->setTaskId(task_id);
    task->start();
    sendHistory();
}

void VersionDownloadManager::slotUpdateProgress(int task_id)
{
    ProtocolTask* const sender_task = qobject_cast<ProtocolTask*>(sender());
    // An aborted task rejoins the pool once its runner has ended.
    if (sender_task != nullptr && sender_task->isIdle() && m_aborted_tasks.removeOne(sender_task)) {
        // The history needs no change here: the abort has already closed the entry.
        m_task_pool.enqueue(sender_task);
        return;
    }
    auto entry = std::find_if(m_history.begin(), m_history.end(), [task_id](const DownloadTaskData& e) {
        return e.task_id == static_cast<uint64_t>(task_id);
    });
    const auto found = m_downloading_task_list.find(task_id);
    // Late reports from an aborted task that is not idle yet stop here, as the abort took its id
    // out of the map.
    if (entry == m_history.end() || found == m_downloading_task_list.end()) {
        return;
    }
    ProtocolTask* task = found.value();
    // A user's abort also counts as a failure, so isAborted separates the two.
    if (task->isFail()) {
        entry->error = task->isAborted() ? DownloadTaskData::DTD_ABORTED : DownloadTaskData::DTD_FAILED;
    }
    if (task->isRunning()) {
        entry->status = DownloadTaskData::DTD_DOING;
        entry->total = task->getTotal();
        entry->progess = task->getProgress();
        // Nothing is sent for plain progress; the timer's next tick, at most two seconds later,
        // carries it.
        return;
    }
    entry->status = DownloadTaskData::DTD_IDLE;
    if (!task->isFail()) {
        // The last report may fall short of the end: with 960 of 1000 recorded, a success shows
        // 1000. A failed download keeps the count it reached.
        entry->progess = entry->total;
    }
    // The id leaves the map before the task rejoins the pool, so a task is not both free and
    // tracked.
    m_downloading_task_list.erase(found);
    m_task_pool.enqueue(task);
    sendHistory();
}

void VersionDownloadManager::slotAbortDownload_StartFromControlCenter(int task_id)
{
    auto entry = std::find_if(m_history.begin(), m_history.end(), [task_id](const DownloadTaskData& e) {
        return e.task_id == static_cast<uint64_t>(task_id);
    });
    if (entry != m_history.end()) {
        const auto found = m_downloading_task_list.find(task_id);
        if (found != m_downloading_task_list.end()) {
            ProtocolTask* task = found.value();
            m_downloading_task_list.erase(found);
            task->abort();
            // Not returned to the pool yet, since its runner may still be at work;
            // slotUpdateProgress does that once the task is idle.
            m_aborted_tasks.append(task);
        }
        // An abort that arrives after the end leaves the recorded result alone: a finished
        // download keeps DTD_NO_ERROR.
        if (entry->status == DownloadTaskData::DTD_DOING) {
            entry->status = DownloadTaskData::DTD_IDLE;
            entry->error = DownloadTaskData::DTD_ABORTED;
        }
    }
    sendHistory();
}

void VersionDownloadManager::slotDeleteDownloadHistory_StartFromControlCenter(int task_id)
{
    // Ids are unique, so at most one entry goes. An unknown id changes nothing, yet the list is
    // still sent.
    m_history.erase(std::remove_if(m_history.begin(), m_history.end(),
                                   [task_id](const DownloadTaskData& e) {
                                       return e.task_id == static_cast<uint64_t>(task_id);
                                   }),
                    m_history.end());
    sendHistory();
}

void VersionDownloadManager::slotUpdateDownloadProgress_StartFromControlCenter()
{
    sendHistory();
}

void VersionDownloadManager::slotUpdateProgress()
{
    sendHistory();
}

void VersionDownloadManager::slotAbortAll()
{
    // The shutdown path, which does not mark the history entries as aborted.
    for (ProtocolTask* task : m_downloading_task_list) {
        task->abort();
        m_aborted_tasks.append(task);
    }
    m_downloading_task_list.clear();
    m_share_task->abort();
    // A Qt timer can be stopped only from its own thread, so this slot has to run on the handler
    // thread.
    m_timer->stop();
    // Takes effect once control is back in the event loop, after which joinThread can return.
    m_handler_thread->quit();
}
