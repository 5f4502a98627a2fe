/*
 * Doubles waits by shifting: 1000 << 0 gives 1000, 1000 << 5 gives 32000.
 */
#include "iconoverlay/linux/plugin/retry-row.h"

guint RetryRow::Next()
{
    if (m_retries == kMaxRetries) {
        End();
        return 0;
    }
    return kFirstWaitMs << m_retries++;
}
