/*
 * Holds the values the tray reads in one process-wide object. Status, file count and share notice
 * are copied in and out under a mutex each, so a reader gets each value whole, but three reads in
 * a row need not belong to the same moment. The file and transfer lists are static locals outside
 * that object, handed out as plain pointers that stay the same from call to call.
 */
#include "ui-client/ui-client2/model/system-info-manager.h"

SystemInfoManager* SystemInfoManager::getInstance()
{
    // Built by the first call; C++ lets other threads wait here until the construction is done.
    static SystemInfoManager sys_info_mgr;
    return &sys_info_mgr;
}

void SystemInfoManager::setSysStatus(SystemStatus status)
{
    const MutexLock hold(m_state_mutex);
    m_sys_status = status;
}

SystemInfoManager::SystemStatus SystemInfoManager::getSysStatus() const
{
    const MutexLock hold(m_state_mutex);
    return m_sys_status;
}

void SystemInfoManager::resetSysStatus()
{
    setSysStatus(SYS_INIT);
}

void SystemInfoManager::setUnfinishedFileCount(unsigned count)
{
    const MutexLock hold(m_count_mutex);
    m_undone_file_count = count;
}

unsigned SystemInfoManager::getUnfinishedFileCount() const
{
    const MutexLock hold(m_count_mutex);
    return m_undone_file_count;
}

void SystemInfoManager::setNewShareNotify(bool new_share)
{
    const MutexLock hold(m_new_share_mutex);
    m_show_share_notify = new_share;
}

void SystemInfoManager::resetNewShareNotify()
{
    setNewShareNotify(false);
}

bool SystemInfoManager::getNewShareNotify() const
{
    const MutexLock hold(m_new_share_mutex);
    return m_show_share_notify;
}

FileEventQ2* SystemInfoManager::getReadOnlyFileList()
{
    static FileEventQ2 readonly_file_list;
    return &readonly_file_list;
}

FileEventQ2* SystemInfoManager::getNoPermFileList()
{
    static FileEventQ2 no_perm_file_list;
    return &no_perm_file_list;
}

FileEventQ2* SystemInfoManager::getSyncingFileList()
{
    static FileEventQ2 syncing_file_list;
    return &syncing_file_list;
}

FileEventQ2* SystemInfoManager::getRecentFileList()
{
    // The one list given a bound here; the others take their constructor's default.
    static FileEventQ2 recently_file_list(kRecentBacklog);
    return &recently_file_list;
}

FileEventQ2* SystemInfoManager::getErrorFileList()
{
    static FileEventQ2 error_file_list;
    return &error_file_list;
}

WorkerInfoManager* SystemInfoManager::getWorkerInfoList()
{
    static WorkerInfoManager worker_info_list;
    return &worker_info_list;
}
