/*
 * Keeps a mutex-guarded list of call texts in memory: each is logged, then appended under the
 * lock, and readers get a copy that later calls don't change.
 */
#include "ui-client/ui-client2/startup/pending-parts.h"

#include <QMutex>
#include <QMutexLocker>

#include "lib/log/logger.h"

namespace {

QMutex g_lock;
QStringList g_calls;

void Record(const QString& call)
{
    LOG_INFO("ui_mgr_debug", "placeholder: %s", call.toUtf8().constData());
    QMutexLocker hold(&g_lock);
    g_calls.append(call);
}

} // namespace

QStringList PendingCalls()
{
    QMutexLocker hold(&g_lock);
    return g_calls;
}

void ClearPendingCalls()
{
    QMutexLocker hold(&g_lock);
    g_calls.clear();
}

void RecordPendingCall(const QString& call)
{
    Record(call);
}
