/*
 * Gives out one shared instance, built on first use, whose clear just records the call.
 */
#include "client/core/connection-manager.h"

ConnectionManager& ConnectionManager::getInstance()
{
    static ConnectionManager instance;
    return instance;
}

ConnectionManager::ConnectionManager() : m_calls("connection_debug", "ConnectionManager") {}

void ConnectionManager::clear()
{
    m_calls.Add("clear()");
}
