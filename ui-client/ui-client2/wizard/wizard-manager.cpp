/*
 * Runs the blocking folder listing on a thread that the object owns and also lives in, so that
 * requests signalled from another thread are queued there and the answers are signalled back.
 */
#include "ui-client/ui-client2/wizard/wizard-manager.h"

#include "lib/log/logger.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/wizard/wizard-internal.h"

WizardManager::WizardManager()
{
    moveToThread(&m_handler_thread);
}

WizardManager::~WizardManager()
{
    // Joining again after an earlier joinThread returns at once, since the thread has already
    // ended.
    joinThread();
}

void WizardManager::startThread()
{
    m_handler_thread.start(QThread::InheritPriority);
}

void WizardManager::joinThread()
{
    // The loop must be told to quit first, or wait would never return. For the same reason the
    // worker thread must not call this itself.
    m_handler_thread.quit();
    m_handler_thread.wait();
}

void WizardManager::getServerFolderList(ConnectionEntry conn_entry, uint64_t sess_id, uint64_t view_id,
                                        ustring path)
{
    LOG_DEBUG(kComponent, "Recieve List Folder request for path '%s'.", path.c_str());
    std::list<ustring> folders;
    const int rc = ProBHGetSubFolderListBySession(&folders, conn_entry, view_id, path);
    if (rc < 0) {
        LOG_ERROR(kComponent, "Failed to ProDSGetSubFolderListBySession '%d'.", rc);
        // A failed listing must not read as a folder without sub-folders.
        folders.clear();
    }
    // The id and path go back unchanged, so that the receiver can match the answer to its request.
    // A positive result is reported as 0.
    emit sigReturnSvrFolderList(sess_id, path, rc < 0 ? rc : 0, folders);
}
