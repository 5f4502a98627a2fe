/*
 * Gathers changed files from any thread and turns them, on its own thread, into one log entry per
 * affected folder. pushPath appends to a list under a mutex; the timer slot swaps that list out,
 * expands the items through genPropagatePath and logs the distinct folders. m_abort lets
 * stopThread cut a running tick short.
 */
#include "ui-client/ui-client2/periphery/icon-updater.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "lib/log/logger.h"

namespace {

const char kIconUpdaterLog[] = "icon_updater_debug";

} // namespace

CIconUpdater::CIconUpdater() : m_thread(std::make_unique<QThread>())
{
    moveToThread(m_thread.get());
}

CIconUpdater::~CIconUpdater()
{
    // A QThread destroyed while it runs ends the process.
    if (m_thread->isRunning())
        stopThread();
    const std::lock_guard<std::mutex> hold(m_list_mutex);
    m_lstUpdatePath.clear();
}

void CIconUpdater::startThread()
{
    m_abort = false;
    m_thread->start();
}

void CIconUpdater::stopThread()
{
    m_thread->quit();
    // quit ends the event loop only between events; the flag makes a tick in progress return at
    // its next path, which keeps the wait short. Call this from another thread, as m_thread cannot
    // wait for itself.
    m_abort = true;
    m_thread->wait();
}

void CIconUpdater::pushPath(QString file_path, QString sync_folder)
{
    if (file_path.isEmpty() || sync_folder.isEmpty())
        return;
    PathItem item{QDir::toNativeSeparators(file_path), QDir::toNativeSeparators(sync_folder)};
    LOG_DEBUG(kIconUpdaterLog, "CIconUpdater::pushPath  path:[%s]", item.file_path.toUtf8().constData());
    const std::lock_guard<std::mutex> hold(m_list_mutex);
    m_lstUpdatePath.append(std::move(item));
}

QStringList CIconUpdater::genPropagatePath(PathItem item)
{
    QStringList paths;
    if (item.file_path.isEmpty() || item.sync_folder.isEmpty())
        return paths;
    const QString file = QDir::toNativeSeparators(item.file_path);
    const QString folder = QDir::toNativeSeparators(item.sync_folder);
    if (file.compare(folder, Qt::CaseInsensitive) == 0)
        return paths;
    QString path = file;
    // For "/s/a/b.txt" in "/s" this gives "/s/a" (4 characters) and then "/s" (2), where it stops.
    // A sync folder of "/" ends it too, since the path shrinks to one character.
    while (path.size() > folder.size()) {
        path = QFileInfo(path).absolutePath();
        paths.append(path);
        LOG_DEBUG(kIconUpdaterLog, "CIconUpdater::genPropagatePath3  pathInsert:[%s]  m_strSyncFolder:[%s]",
                  path.toUtf8().constData(), folder.toUtf8().constData());
    }
    return paths;
}

void CIconUpdater::slotUpdateAllPath_StartFromTimer()
{
    QList<PathItem> queue;
    {
        const std::lock_guard<std::mutex> hold(m_list_mutex);
        // Swapping keeps the lock short, so pushPath does not wait for the logging. A tick that
        // aborts drops what it took.
        queue.swap(m_lstUpdatePath);
    }
    if (queue.isEmpty())
        return;
    QStringList paths;
    QSet<QString> seen;
    for (const PathItem& item : queue) {
        if (m_abort)
            return;
        for (const QString& path : genPropagatePath(item)) {
            if (!seen.contains(path)) {
                seen.insert(path);
                paths.append(path);
            }
        }
    }
    for (const QString& path : paths) {
        if (m_abort)
            return;
        LOG_INFO(kIconUpdaterLog, "CIconUpdater:: refresh path:[%s]", path.toUtf8().constData());
    }
}
