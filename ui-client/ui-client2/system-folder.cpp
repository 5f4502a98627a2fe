/*
 * Keeps one process-wide folder path behind a mutex; each reader gets its own copy, which a later
 * set leaves unchanged.
 */
#include "ui-client/ui-client2/system-folder.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex g_lock;
QString g_folder("/opt/Quillmar/Driftvale");

} // namespace

QString GetSystemInstallFolder()
{
    QMutexLocker hold(&g_lock);
    return g_folder;
}

void SetSystemInstallFolder(const QString& folder)
{
    QMutexLocker hold(&g_lock);
    g_folder = folder;
}
