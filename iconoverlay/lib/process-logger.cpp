// Kept apart from extension-log.cpp: the logger's macros and syslog's
// priority names share their spelling.
#include "lib/log/logger.h"

void StartProcessLogger()
{
    Logger::Initialize(Logger::SYSLOG_LOGGER, "", "", 50);
}

void StopProcessLogger()
{
    Logger::Destroy();
}
