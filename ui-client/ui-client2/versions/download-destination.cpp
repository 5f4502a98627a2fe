#include "ui-client/ui-client2/versions/download-destination.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/versions/versions-internal.h"

QString DownloadDestinationProblem(const QString& location, uint64_t size)
{
    const QString folder = QFileInfo(location).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        LOG_ERROR(kComp, "download destination: the folder %s is missing.", folder.toUtf8().constData());
        return StrTable::LoadStr(StrTable::err_local_sync_folder_miss);
    }
    // Asked of the system rather than tried with a file of our own: the
    // folder may be a sync task's, whose daemon would take up any file made
    // there. A read-only mount answers EROFS, also to root.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0) {
        LOG_ERROR(kComp, "download destination: no file can be made in %s: %s", folder.toUtf8().constData(),
                  strerror(errno));
        return StrTable::LoadStr(StrTable::msg_folder_readonly).arg(folder.toHtmlEscaped());
    }
    // A file replaced at the chosen name frees its bytes only once the new
    // ones are written beside it.
    const QStorageInfo storage(folder);
    if (storage.isValid() && storage.bytesAvailable() >= 0 &&
        static_cast<uint64_t>(storage.bytesAvailable()) < size) {
        LOG_ERROR(kComp, "download destination: %lld bytes free in %s, %llu needed.",
                  static_cast<long long>(storage.bytesAvailable()), folder.toUtf8().constData(),
                  static_cast<unsigned long long>(size));
        return StrTable::LoadStr(StrTable::msg_localdiskfull);
    }
    return QString();
}
