/*
 * Adds one column to the connection table on a copy of the system database, discarding the copy if
 * a step fails.
 */
#include "lib/client-updater/client-updater-v16.h"

#include "lib/client-updater/updater-scripts.h"

#include "lib/client-updater/client-updater-internal.h"
#include "lib/log/logger.h"

// Existing connections read as '' afterwards; SQLite rejects the statement if the column already
// exists.
const char kReleaseSixteenSchema[] = "ALTER TABLE connection_table ADD COLUMN ssl_signature TEXT DEFAULT '';";

ClientUpdaterV16::ClientUpdaterV16(const ustring& data_path) : ClientReleaseUpdater(data_path, 16) {}

bool ClientUpdaterV16::update()
{
    LOG_INFO(kClientUpdaterCoreLog, "===== start Updater V16 =====");
    if (!backupSystemDB() || !runOnCopy(kReleaseSixteenSchema) || !updateDBVersion() || !commitSystemDB()) {
        discardCopy();
        return false;
    }
    LOG_INFO(kClientUpdaterCoreLog, "===== finish Updater V16 =====");
    return true;
}
