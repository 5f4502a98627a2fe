/*
 * Runs the upgrade steps one after another, stopping at the first that fails or cannot start from
 * the stored release.
 */
#include "lib/client-updater/client-updater-sequence.h"

#include "lib/client-updater/client-updater-internal.h"
#include "lib/log/logger.h"

namespace {
}

void ClientUpdaterSequence::appendUpdater(std::unique_ptr<ClientSingleUpdater> updater)
{
    if (updater)
        m_updater_list.push_back(std::move(updater));
}

bool ClientUpdaterSequence::update()
{
    for (const std::unique_ptr<ClientSingleUpdater>& updater : m_updater_list) {
        // The status is asked right before each step, so it reflects the release that the previous
        // step stored.
        switch (updater->getClientStatus()) {
        case ClientSingleUpdater::STATUS_NO_NEED_UPDATE:
            continue;
        case ClientSingleUpdater::STATUS_NEED_UPDATE:
            if (!updater->update()) {
                LOG_ERROR(kClientUpdaterCoreLog, "Client updater failed");
                return false;
            }
            continue;
        case ClientSingleUpdater::STATUS_ERROR:
            // This leaves only the switch and falls into the error return below, whereas continue
            // above moves on to the next step.
            break;
        }
        LOG_ERROR(kClientUpdaterCoreLog, "Update failed: unexpect status of database.");
        return false;
    }
    return true;
}
