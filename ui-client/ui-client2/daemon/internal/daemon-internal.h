#pragma once

#include <QtGlobal>

#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/system-info-manager.h"

// Shared by the sources of this library only, defined once for all of them:
// they compile together, a few to a translation unit.
constexpr char kComponent[] = "daemon_mgr_debug";
constexpr char kMsgMgrLog[] = "msg_mgr_debug";

// A 64-bit id for a "%llu" of a log line.
inline unsigned long long Id(quint64 id)
{
    return static_cast<unsigned long long>(id);
}

// The model of the sessions and connections the daemon reports on.
inline BHManager* Model()
{
    return BHManager::getInstance();
}

// Drops what the lists of failed files and of the workers hold of a session.
inline void ForgetFileLists(quint64 session_id)
{
    SystemInfoManager::getErrorFileList()->remove(session_id, "");
    SystemInfoManager::getWorkerInfoList()->removeBySession(session_id);
}
