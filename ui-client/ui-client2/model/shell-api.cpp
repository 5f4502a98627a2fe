/*
 * Turns desktop requests into file-system and POSIX calls: real paths go to the file-system
 * library, redraws to the emblem messages, and start at login is a symbolic link made and removed
 * under one fixed name. The state shared between calls is the system-wide folder, read and written
 * under its own mutex. Linking reads it through the getter, so the folder set last decides which
 * source is linked.
 */
#include "ui-client/ui-client2/model/shell-api.h"

#include <cerrno>
#include <limits.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include "client/emblem/emblem-messages.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "ui-client/ui-client2/model/model-internal.h"

namespace {

const char kAutostartName[] = "quillmar-driftvale-autostart.desktop";

QMutex g_folder_lock;
QString g_system_wide_folder = QStringLiteral("/opt/Quillmar/Driftvale");

QString AutostartFolder()
{
    return QDir::toNativeSeparators(QDir::homePath()) + "/.config/autostart";
}

} // namespace

int SHAPIGetRealPath(ustring& path)
{
    return FSGetRealPath(path);
}

void SHAPIChangeFolderIcon(const QString&) {}

void SHAPIRefreshIconOverlay()
{
    LOG_DEBUG(kUiMgrLog, "write command = '%s'", "{\"command\": \"refresh_file_browser\"}");
    RefreshFileBrowser2Module();
}

QString SHAPISystemWideFolder()
{
    QMutexLocker hold(&g_folder_lock);
    return g_system_wide_folder;
}

void SHAPISetSystemWideFolder(const QString& folder)
{
    QMutexLocker hold(&g_folder_lock);
    g_system_wide_folder = folder;
}

void SHAPILinkStartUp()
{
    const QString folder = AutostartFolder();
    LOG_INFO(kUiMgrLog, "get autostart path '%s'", folder.toUtf8().constData());
    const QString source = QDir::cleanPath(SHAPISystemWideFolder() + "/quillmar-driftvale-autostart");
    // Checked first because symlink() accepts a target that does not exist and would leave a
    // dangling entry in the autostart folder.
    if (!QFile::exists(source)) {
        LOG_ERROR(kUiMgrLog, "desktop file '%s' not existed", source.toUtf8().constData());
        return;
    }
    if (!QDir(folder).exists()) {
        LOG_INFO(kUiMgrLog, "autostart folder '%s' not existed, will create it", folder.toUtf8().constData());
        if (!QDir().mkpath(folder)) {
            LOG_ERROR(kUiMgrLog, "create folder autostart folder failed");
            return;
        }
    }
    // An entry of that name already there, the user's own included, stays.
    const QByteArray link = (folder + "/" + kAutostartName).toUtf8();
    if (symlink(source.toUtf8().constData(), link.constData()) != 0 && errno != EEXIST) {
        LOG_WARNING(kUiMgrLog, "link '%s' failed (%d)", link.constData(), errno);
    }
}

void SHAPIUnlinkStartUp()
{
    // Goes by name alone: the entry itself is removed, not the file it points to.
    QFile::remove(AutostartFolder() + "/" + kAutostartName);
}

bool SHAPIGetComputerName(QString& name)
{
    // Zeroed, and gethostname() is offered one byte less, because a name that is cut short may
    // come without a terminator.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof(host) - 1) != 0) {
        name.clear();
        return false;
    }
    name = QString::fromUtf8(host);
    return true;
}
