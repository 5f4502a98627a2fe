/*
 * Upgrades the stored client data at start-up and then clears out what older releases left behind.
 * Update first lets ClientUpdater produce a system database if none exists, then runs the release
 * steps in sequence on it. Session folders are cleaned last, because that reads the session list
 * from the upgraded database. A failed upgrade ends the run with -1, while failed clean-up is only
 * logged.
 */
#include "lib/client-updater/client-updater-core.h"

#include <list>
#include <memory>
#include <set>
#include <string>

#include "include/system-db-data.h"
#include "lib/client-updater/client-updater-internal.h"
#include "lib/client-updater/client-updater-sequence.h"
#include "lib/client-updater/client-updater-util.h"
#include "lib/client-updater/client-updater-v14.h"
#include "lib/client-updater/client-updater-v15.h"
#include "lib/client-updater/client-updater-v16.h"
#include "lib/client-updater/client-updater.h"
#include "lib/client-updater/updater-db.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"

namespace {
}

ClientUpdaterCore::ClientUpdaterCore() : m_DVPath(UpdaterRootFolder()), m_slash("/")
{
    // With an empty root this becomes "/data", which is why Update tests m_DVPath before it uses
    // either path.
    m_DVDataPath = m_DVPath + m_slash + "data";
}

int ClientUpdaterCore::Update()
{
    LOG_INFO(kClientUpdaterCoreLog, "ClientUpdaterCore::Update start");
    if (m_DVPath.empty()) {
        LOG_ERROR(kClientUpdaterCoreLog, "no home folder is known for this user");
        return -1;
    }
    const ustring sys_db = m_DVDataPath + "/db/sys.sqlite";
    if (!IsFileExist(sys_db)) {
        ClientUpdater updater;
        if (updater.UpdateClient() < 0) {
            LOG_ERROR(kClientUpdaterCoreLog, "Failed to run client_v2_v13 updater");
            return -1;
        }
    }
    RemoveOldFiles();
    // Still no database after ClientUpdater reported no failure means there is nothing to upgrade,
    // which counts as success.
    if (!IsFileExist(sys_db))
        return 0;

    // The order matters: each step accepts only its own release and leaves the next one for the
    // step after it. Data that is already newer passes through the earlier steps untouched.
    ClientUpdaterSequence sequence;
    sequence.appendUpdater(std::make_unique<ClientUpdaterV14>(m_DVDataPath));
    sequence.appendUpdater(std::make_unique<ClientUpdaterV15>(m_DVDataPath));
    sequence.appendUpdater(std::make_unique<ClientUpdaterV16>(m_DVDataPath));
    if (!sequence.update()) {
        LOG_ERROR(kClientUpdaterCoreLog, "Fail to finish updater sequence");
        return -1;
    }
    // A run killed after a step's last write can leave its working copy.
    RemoveDatabaseFiles(m_DVDataPath + "/db/sys.sqlite.bak");
    RemoveTrashedSessionFiles();
    LOG_INFO(kClientUpdaterCoreLog, "ClientUpdaterCore::Update finished");
    return 0;
}

int ClientUpdaterCore::RemoveOldFiles()
{
    RemoveWinOldFiles();
    RemoveLinuxOldFiles();
    RemoveMacOldFiles();
    return 0;
}

int ClientUpdaterCore::RemoveWinOldFiles()
{
    return 0;
}

int ClientUpdaterCore::RemoveMacOldFiles()
{
    return 0;
}

int ClientUpdaterCore::RemoveLinuxOldFiles()
{
    for (const char* name : {"Driftvale-data", "Driftvale-app", "driftvale-autostart.desktop",
                             "driftvale.desktop", "driftvale-uninstaller.desktop"}) {
        const ustring path = m_DVPath + m_slash + name;
        FILE_INFO info;
        // Only a path known to be absent is skipped. If the stat itself fails, removal is still
        // tried, and one failure does not stop the remaining names.
        if (FSStat(path, info) == 0 && !info.isExist)
            continue;
        if (FSRemove(path) != 0)
            LOG_ERROR(kClientUpdaterCoreLog, "Failed to remove [%s]", path.c_str());
    }
    return 0;
}

int ClientUpdaterCore::RemoveTrashedSessionFiles()
{
    if (SystemDB::initialize(m_DVDataPath + "/db/sys.sqlite") < 0) {
        LOG_ERROR(kClientUpdaterCoreLog, "Failed to initialize system db.");
        return -1;
    }
    std::list<SessionInfo> sessions;
    // Returning here matters: going on with an empty keep set would leave no session marked as in
    // use. Every exit after a successful initialize also calls destroy.
    if (SystemDB::getUsedSession(sessions) < 0) {
        LOG_ERROR(kClientUpdaterCoreLog, "Failed to get session list.");
        SystemDB::destroy();
        return -1;
    }
    std::set<ustring> keep;
    for (const SessionInfo& session : sessions)
        keep.insert(ustring(std::to_string(session.session_id)));
    int result = 0;
    if (!RemoveTrashedSessionEnv(m_DVDataPath + "/session", keep)) {
        LOG_ERROR(kClientUpdaterCoreLog, "Failed to remove trashed session env.");
        result = -1;
    }
    SystemDB::destroy();
    return result;
}
