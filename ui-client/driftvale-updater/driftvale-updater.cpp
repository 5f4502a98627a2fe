/*
 * Runs one update from the query to the start of a detached updater program. Control moves by Qt
 * signals: the querier's reply is stored in update_info, and later steps read their file entry
 * from it again. The updater is fetched first, then the update pack if the reply has one; after
 * that the program starts at once or waits for the user. The values of the query must be set
 * before update(), which hands them to the querier. Success goes through finished() and failure
 * through error(), and the ending flag lets ended() out only once.
 */
#include "ui-client/driftvale-updater/driftvale-updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QIcon>
#include <QJsonArray>
#include <QMenu>
#include <QProcess>
#include <QThread>

#include "lib/log/logger.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "ui-client/driftvale-updater/driftvale-updater-internal.h"
#include "ui-client/driftvale-updater/update-reply.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

// Adds owner-execute to a regular file of our own, reached without
// following a link.
bool MakeExecutable(const QString& path)
{
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from waiting on a
    // FIFO put under that name. The checks and the mode change then use this one descriptor, so
    // replacing the name in between cannot turn them to another file.
    const DriftvaleApplication::UniqueFd fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    // The mask drops the file type bits and keeps the other permissions: 0644 becomes 0744.
    return fd && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
           fchmod(fd.get(), (st.st_mode & 07777) | S_IXUSR) == 0;
}

} // namespace

// One of the two downloads: the reply's key and its texts.
struct DriftvaleUpdater::Step {
    // A member pointer, so that downloadFile() can pick either entry out of a freshly read reply.
    UpdateFile UpdateReply::*file;
    const char* start;
    const char* reuse;
    const char* what;
    // Called directly when a matching file is already there, else connected to the downloader's
    // finished().
    void (DriftvaleUpdater::*done)();
};

// The tray icon, querier and downloader are children of this object and are deleted with it. The
// downloader's finished() is left unconnected here, because its slot depends on which file is
// being fetched.
DriftvaleUpdater::DriftvaleUpdater(QObject* parent)
    : QObject(parent), tray_icon(new QSystemTrayIcon(this)), querier(new UpdateQuerier(this)),
      downloader(new UpdateDownloader(this))
{
    connect(querier, &UpdateQuerier::finished, this, &DriftvaleUpdater::queryServerDone);
    connect(querier, &UpdateQuerier::error, this, &DriftvaleUpdater::handleQuerierError);
    connect(downloader, &UpdateDownloader::error, this, &DriftvaleUpdater::handleDownloaderError);
    connect(this, &DriftvaleUpdater::error, this, &DriftvaleUpdater::handleError);
    connect(this, &DriftvaleUpdater::finished, this, &DriftvaleUpdater::terminate);
    setTrayIcon();
}

DriftvaleUpdater::~DriftvaleUpdater()
{
    // The menu exists only when startUpdate() had to ask the user.
    if (!menu)
        return;
    // The entries go first: a menu shown over the session bus frees its
    // platform entries only as its actions are removed, not with itself.
    menu->clear();
    // The tray icon does not own the menu and outlives it: members are destroyed before QObject
    // deletes the children. Its pointer has to go first.
    tray_icon->setContextMenu(nullptr);
}

void DriftvaleUpdater::setProxy(const QNetworkProxy& proxy)
{
    querier->setProxy(proxy);
    downloader->setProxy(proxy);
}

void DriftvaleUpdater::setCaFile(const QString& ca_file)
{
    querier->setCaFile(ca_file);
    downloader->setCaFile(ca_file);
}

void DriftvaleUpdater::setTimeouts(int query_ms, int download_ms)
{
    querier->setTimeout(query_ms);
    downloader->setTimeout(download_ms);
}

void DriftvaleUpdater::setBlackAndWhiteTrayIcon(bool black_and_white)
{
    is_use_black_and_white_icon = black_and_white;
    setTrayIcon();
}

void DriftvaleUpdater::setTrayIcon()
{
    tray_icon->setIcon(
        QIcon(is_use_black_and_white_icon ? ":/images/icon_upgrade_black.png" : ":/images/icon_upgrade.png"));
}

QString DriftvaleUpdater::getTempFilePath(const QString& name) const
{
    // An empty result means a refused name, which queryServerDone() relies on. With temp_path
    // "/tmp" and uid 1000, "setup.bin" gives "/tmp/dfvl_1000_setup.bin"; the uid keeps users of a
    // shared folder apart.
    if (!IsSafeFileName(name))
        return QString();
    return temp_path + "/dfvl_" + QString::number(getuid()) + "_" + name;
}

void DriftvaleUpdater::update()
{
    LOG_INFO(kLog, "Start driftvale updater.");
    queryServer();
}

void DriftvaleUpdater::queryServer()
{
    LOG_INFO(kLog, "Start query update server.");
    query_retry_count = 0;
    querier->setServerHost(server_host);
    querier->setClientVersion(client_version);
    querier->setServerVersions(server_versions);
    querier->setOsType(os_type);
    querier->setArch(arch);
    querier->setOSVersion(os_version);
    querier->setInstallerType(installer_type);
    querier->query();
}

void DriftvaleUpdater::queryServerDone(const QJsonObject& resp)
{
    LOG_INFO(kLog, "Query update server done.");
    // An empty reply is a normal end, so the run finishes with code 0 and no tray icon is shown.
    if (resp.isEmpty()) {
        LOG_INFO(kLog, "Updater return empty response. No need to update.");
        emit finished();
        return;
    }
    update_info = resp;
    const UpdateReply reply = ReadUpdateReply(resp);
    if (!reply.has_updater) {
        LOG_ERROR(kLog, "Updater server provide invalid response.");
        emit error("No updater information in response.");
        return;
    }
    // Both names are checked before anything is written.
    if (getTempFilePath(reply.updater.name).isEmpty() ||
        (reply.has_update_pack && getTempFilePath(reply.update_pack.name).isEmpty())) {
        LOG_ERROR(kLog, "Updater server provide invalid response.");
        emit error("Invalid file name in response.");
        return;
    }
    tray_icon->setToolTip(StrTable::LoadStr(StrTable::msg_download_downloading) + "...");
    tray_icon->show();
    QThread::msleep(200);
    setTrayIcon();
    downloadUpdater();
}

void DriftvaleUpdater::downloadFile(const Step& step)
{
    const UpdateFile file = ReadUpdateReply(update_info).*step.file;
    const QString path = getTempFilePath(file.name);
    LOG_INFO(kLog, "%s", step.start);
    // A file whose checksums already match needs no download. No connection is made on this path;
    // the done slot still calls disconnect(step_done), which does nothing for a connection that is
    // unset or already cut.
    if (UpdateDownloader::isChecksumMatched(path, file.checksum, file.sha256)) {
        LOG_INFO(kLog, "%s", step.reuse);
        (this->*step.done)();
        return;
    }
    LOG_DEBUG(kLog, "Start download %s. (url: %s, checksum: %s, save_path: %s)", step.what,
              file.url.toUtf8().constData(), file.checksum.toUtf8().constData(), path.toUtf8().constData());
    // Both files share one downloader and its finished() signal, so the connection lasts for one
    // step only. If the updater's were left in place, the pack's arrival would run
    // downloadUpdaterDone() again.
    step_done = connect(downloader, &UpdateDownloader::finished, this, step.done);
    download_retry_count = 0;
    downloader->setDownloadUrl(file.url);
    downloader->setExpectChecksum(file.checksum);
    downloader->setExpectSha256(file.sha256);
    downloader->setSavePath(path);
    downloader->download();
}

void DriftvaleUpdater::downloadUpdater()
{
    downloadFile({&UpdateReply::updater, "Start download updater.", "Updater file exists, use local file.",
                  "updater", &DriftvaleUpdater::downloadUpdaterDone});
}

void DriftvaleUpdater::downloadUpdaterDone()
{
    // Must come before downloadUpdatePack(), which may store a new connection in step_done.
    disconnect(step_done);
    LOG_INFO(kLog, "Download updater done.");
    if (ReadUpdateReply(update_info).has_update_pack) {
        LOG_INFO(kLog, "Updater requires update pack, download it.");
        downloadUpdatePack();
    } else {
        startUpdate();
    }
}

void DriftvaleUpdater::downloadUpdatePack()
{
    downloadFile({&UpdateReply::update_pack, "Start download update pack.",
                  "Update pack file exists, use local file.", "update pack",
                  &DriftvaleUpdater::downloadUpdatePackDone});
}

void DriftvaleUpdater::downloadUpdatePackDone()
{
    disconnect(step_done);
    LOG_INFO(kLog, "Download update pack done.");
    startUpdate();
}

void DriftvaleUpdater::startUpdate()
{
    const QString title = StrTable::LoadStr(StrTable::app_name);
    // With need_user_permit the function only sets up the ways to go on and returns to the event
    // loop. A click on the message, the icon or the upgrade entry leads to runUpdater(); the exit
    // entry ends the run with code 0.
    if (ReadUpdateReply(update_info).updater.need_user_permit) {
        const QString text = StrTable::LoadStr(StrTable::tray_click_to_update);
        tray_icon->setToolTip(text);
        // The time is in milliseconds, so 60 seconds. It limits the message only: the icon and its
        // menu go on waiting afterwards.
        tray_icon->showMessage(title, text, QSystemTrayIcon::Information, TRAY_WAIT_CLICK_TIME);
        connect(tray_icon, &QSystemTrayIcon::messageClicked, this, &DriftvaleUpdater::runUpdater);
        connect(tray_icon, &QSystemTrayIcon::activated, this, &DriftvaleUpdater::clickTray);
        menu = std::make_unique<QMenu>();
        connect(menu->addAction(StrTable::LoadStr(StrTable::tray_upgrade)), &QAction::triggered, this,
                &DriftvaleUpdater::runUpdater);
        connect(menu->addAction(StrTable::LoadStr(StrTable::tray_exit)), &QAction::triggered, this,
                &DriftvaleUpdater::terminate);
        tray_icon->setContextMenu(menu.get());
        return;
    }
    const QString text = StrTable::LoadStr(StrTable::tray_updating);
    tray_icon->setToolTip(text);
    tray_icon->showMessage(title, text, QSystemTrayIcon::Information, TRAY_SHOW_MESSAGE_TIME);
    runUpdater();
}

void DriftvaleUpdater::clickTray(QSystemTrayIcon::ActivationReason reason)
{
    // Other reasons are ignored; Context, for one, belongs to the menu.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        runUpdater();
}

void DriftvaleUpdater::runUpdater()
{
    // One user action can arrive more than once, such as a Trigger followed by a DoubleClick. The
    // first call ends in finished() or error(), whose slots set ending, so a later call neither
    // starts a second updater nor retries a failed check.
    if (ending)
        return;
    LOG_INFO(kLog, "Start running updater.");
    const UpdateReply reply = ReadUpdateReply(update_info);
    const QString program = getTempFilePath(reply.updater.name);
    // The files were checked when they arrived; they are checked again
    // just before the program is made executable and started, since a
    // shared download folder leaves time between the two.
    const bool has_pack = reply.has_update_pack;
    const QString pack = has_pack ? getTempFilePath(reply.update_pack.name) : QString();
    if (!UpdateDownloader::isChecksumMatched(program, reply.updater.checksum, reply.updater.sha256) ||
        (has_pack &&
         !UpdateDownloader::isChecksumMatched(pack, reply.update_pack.checksum, reply.update_pack.sha256))) {
        emit error("File checksum not matched");
        return;
    }
    if (!MakeExecutable(program)) {
        emit error("Fail to set updater executable");
        return;
    }
    // The arguments go as a list without a shell, so a root_path with spaces stays one argument.
    // The reply's own arguments come last.
    QStringList args{"--root-path", root_path, "--portable-path", portable_path};
    if (has_pack)
        args << "--update-pack-path" << pack;
    args << reply.updater_args;
    LOG_DEBUG(kLog, "Start running updater with commmand: %s %s", program.toUtf8().constData(),
              args.join(' ').toUtf8().constData());
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setWorkingDirectory("/");
    process.setProcessEnvironment(updater_environment);
    if (!process.startDetached())
        LOG_ERROR(kLog, "Fail to start updater.");
    emit finished();
}

void DriftvaleUpdater::handleDownloaderError(UpdateDownloader::UpdateDownloaderError error_code,
                                             const QString& error_string)
{
    // The count covers both error codes. With a limit of 10, failures 1 to 10 each start another
    // try; the 11th ends the run for a NetworkError, while a ProxyError drops the proxy and gets a
    // fresh count. Other codes fail at once.
    if (download_retry_count < MAX_DOWNLOAD_RETRY_COUNT &&
        (error_code == UpdateDownloader::NetworkError || error_code == UpdateDownloader::ProxyError)) {
        LOG_INFO(kLog, "Download failed, try again. (code: %d, reason: %s)", error_code,
                 error_string.toUtf8().constData());
        ++download_retry_count;
        // The URL, checksums and path set by downloadFile() still apply, and step_done stays
        // connected, so a later success reaches the right slot.
        downloader->download();
    } else if (error_code == UpdateDownloader::ProxyError) {
        download_retry_count = 0;
        LOG_ERROR(kLog, "Downlaoder connect proxy failed, fallback to no proxy.");
        downloader->setProxy(QNetworkProxy::NoProxy);
        downloader->download();
    } else {
        // What a try that stopped left stays for the next run to resume:
        // a large file over a poor line would otherwise never arrive.
        disconnect(step_done);
        emit error(error_string);
    }
}

void DriftvaleUpdater::handleQuerierError(UpdateQuerier::UpdateQuerierError error_code,
                                          const QString& error_string)
{
    // Follows the same counting as handleDownloaderError(), with its own counter. There is no
    // connection to cut on failure, since the querier's are made once in the constructor.
    if (query_retry_count < MAX_QUERY_RETRY_COUNT &&
        (error_code == UpdateQuerier::NetworkError || error_code == UpdateQuerier::ProxyError)) {
        LOG_INFO(kLog, "Query failed, try again. (code: %d, reason: %s)", error_code,
                 error_string.toUtf8().constData());
        ++query_retry_count;
        querier->query();
    } else if (error_code == UpdateQuerier::ProxyError) {
        query_retry_count = 0;
        LOG_ERROR(kLog, "Querier connect proxy failed, fallback to no proxy.");
        querier->setProxy(QNetworkProxy::NoProxy);
        querier->query();
    } else {
        emit error(error_string);
    }
}

void DriftvaleUpdater::handleError(const QString& error_string)
{
    if (ending)
        return;
    // Set before ended() is emitted, so that a slot calling back into this object finds the run
    // already over.
    ending = true;
    LOG_ERROR(kLog, "Fail to run auto update. (reason: %s)", error_string.toUtf8().constData());
    emit ended(1);
}

void DriftvaleUpdater::terminate()
{
    // Reached from finished() and from the menu's exit entry, both with code 0.
    if (ending)
        return;
    ending = true;
    LOG_INFO(kLog, "Driftvale updater finished.");
    emit ended(0);
}
