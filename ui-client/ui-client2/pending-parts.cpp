#include "ui-client/ui-client2/pending-parts.h"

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

void Wizard_show(int mode, unsigned long long conn_id)
{
    Record(QString("Wizard::show %1 %2").arg(mode).arg(conn_id));
}

void ShowWarningBox(const QString& title, const QString& text)
{
    Record(QString("ShowWarningBox %1: %2").arg(title, text));
}

int InitIconOverlay()
{
    Record("InitIconOverlay");
    return 0;
}

UpgradeFailureChoice ShowUpgradeFailureDialog()
{
    Record("ShowUpgradeFailureDialog");
    return UpgradeFailureChoice::Closed;
}
