/*
 * Sends printf-style lines to syslog behind one atomic flag that starts false, so lines logged
 * before EnableDebug are dropped without being formatted.
 */
#include "iconoverlay/lib/extension-log.h"

#include <atomic>
#include <cstdarg>

namespace {

std::atomic<bool> g_debug{false};

} // namespace

void EnableDebug()
{
    g_debug.store(true);
}

bool IsDebugEnabled()
{
    return g_debug.load();
}

bool extension_debug(int priority, const char* format, ...)
{
    if (!IsDebugEnabled())
        return false;
    va_list args;
    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
    return true;
}
