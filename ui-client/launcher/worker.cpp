/*
 * Runs one pass of the package service and reports it by signals. sigServiceDone ends the pass
 * after a failed upgrade too, so a receiver learns that the work is over, not that it succeeded.
 */
#include "ui-client/launcher/worker.h"

#include "lib/log/logger.h"
#include "ui-client/launcher/launcher-internal.h"
#include "ui-client/launcher/linux-service.h"
#include "ui-client/ui-client2/texts/str-table.h"

Worker::Worker()
    : m_handler_thread(std::make_unique<HandlerThread>()), m_service(std::make_unique<LinuxService>())
{
    // Queued signals to this object now run HandleServicce in the handler thread; a direct call
    // would still run in the caller's.
    moveToThread(m_handler_thread.get());
}

Worker::~Worker()
{
    // A QThread must not be destroyed while it runs, so the destructor asks it to quit and waits
    // before the members go.
    QuitThread();
    JoinThread();
}

void Worker::StartThread()
{
    m_handler_thread->start(QThread::InheritPriority);
}

void Worker::QuitThread()
{
    m_handler_thread->quit();
}

void Worker::JoinThread()
{
    m_handler_thread->wait();
}

void Worker::HandleServicce()
{
    LOG_DEBUG(kLauncherLog, "running");
    m_service->PreUpgrade();
    if (m_service->IsNeedUpgrade()) {
        emit sigShowMsg();
        if (m_service->HandlePackageUpgrade() != 0) {
            LOG_ERROR(kLauncherLog, "Failed to upgrade package");
        } else {
            emit sigUpdateProgress(100, 100);
            emit sigSetLabelText(StrTable::LoadStr(StrTable::desc_dfvl_env_preparation_done));
        }
    } else {
        LOG_DEBUG(kLauncherLog, "no need to upgrade");
    }
    m_service->RemoveAgedFolders();
    // The start script runs whatever became of the upgrade.
    m_service->PostUpgrade();
    LOG_DEBUG(kLauncherLog, "done");
    emit sigServiceDone();
}
