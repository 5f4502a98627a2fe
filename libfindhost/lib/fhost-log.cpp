// The module's one way out for messages: the caller's hooks.

#include <cstdarg>
#include <cstdio>

#include "libfindhost/lib/fhost-packet.h"

// Returns the hook's own result, 0 when no hook is set for the priority, or -1 for bad arguments
// or a refused lock.
int FHOSTLog(const FHOSTLOG* pfhostLog, FHOSTLOG_PRIOR logPrior, const char* szFmt, ...)
{
    if (pfhostLog == nullptr || szFmt == nullptr || (logPrior != FHOSTLOG_ERR && logPrior != FHOSTLOG_DEBUG))
        return -1;
    int (*const hook)(const char*) = pfhostLog->rgpfuncLog[logPrior];
    if (hook == nullptr)
        return 0;
    // The lock spans formatting and hook; when it is refused, the message is dropped.
    if (pfhostLog->pfuncLocker != nullptr && pfhostLog->pfuncLocker(1) == -1)
        return -1;
    // vsnprintf cuts longer messages to fit.
    char message[8192];
    va_list args;
    va_start(args, szFmt);
    std::vsnprintf(message, sizeof message, szFmt, args);
    va_end(args);
    const int result = hook(message);
    if (pfhostLog->pfuncLocker != nullptr)
        pfhostLog->pfuncLocker(0);
    return result;
}
