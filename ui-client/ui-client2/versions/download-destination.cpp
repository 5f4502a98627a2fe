#include "ui-client/ui-client2/versions/download-destination.h"

#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryFile>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

const char* const kComp = "default_component";

} // namespace

QString DownloadDestinationProblem(const QString& location, uint64_t size)
{
    const QString folder = QFileInfo(location).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        LOG_ERROR(kComp, "download destination: the folder %s is missing.", folder.toUtf8().constData());
        return StrTable::LoadStr(StrTable::err_local_sync_folder_miss);
    }
    // Only a file made there tells of a read-only mount; the probe's name is
    // hidden and unique, and it goes at once.
    QTemporaryFile probe(folder + "/.dv-probe-XXXXXX");
    if (!probe.open()) {
        LOG_ERROR(kComp, "download destination: no file can be made in %s: %s", folder.toUtf8().constData(),
                  probe.errorString().toUtf8().constData());
        return StrTable::LoadStr(StrTable::msg_folder_readonly).arg(folder.toHtmlEscaped());
    }
    probe.close();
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
