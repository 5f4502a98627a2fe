#pragma once

#include <QJsonObject>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>

#include "ui-client/driftvale-updater/update-downloader.h"
#include "ui-client/driftvale-updater/update-querier.h"

class QMenu;

// The update flow: asks the update service, fetches the new version's
// updater (and its update pack), tells the user in the tray and starts the
// updater detached. Every run ends through ended(): 0 when it finished, 1
// when the update failed; main ends the process with that code.
class DriftvaleUpdater : public QObject {
    Q_OBJECT

public:
    static constexpr int TRAY_SHOW_MESSAGE_TIME = 5000;
    static constexpr int TRAY_WAIT_CLICK_TIME = 60000;
    static constexpr int MAX_QUERY_RETRY_COUNT = 10;
    static constexpr int MAX_DOWNLOAD_RETRY_COUNT = 10;

    explicit DriftvaleUpdater(QObject* parent = nullptr);
    ~DriftvaleUpdater() override;

    void setUpdateServerHost(const QString& host) { server_host = host; }
    QString getUpdateServerHost() const { return server_host; }
    void setCurrentClientVersion(quint32 version) { client_version = version; }
    quint32 getCurrentClientVersion() const { return client_version; }
    void setConnectedServerVersions(const QList<quint32>& versions) { server_versions = versions; }
    QList<quint32> getConnectedServerVersions() const { return server_versions; }
    void setInstallerType(const QString& type) { installer_type = type; }
    QString getInstallerType() const { return installer_type; }
    void setOSType(const QString& type) { os_type = type; }
    QString getOSType() const { return os_type; }
    void setArch(const QString& value) { arch = value; }
    QString getArch() const { return arch; }
    void setOSVersion(const QString& version) { os_version = version; }
    QString getOSVersion() const { return os_version; }
    void setTempPath(const QString& path) { temp_path = path; }
    QString getTempPath() const { return temp_path; }
    void setRootPath(const QString& path) { root_path = path; }
    QString getRootPath() const { return root_path; }
    void setPortablePath(const QString& path) { portable_path = path; }
    QString getPortablePath() const { return portable_path; }
    void setProxy(const QNetworkProxy& proxy);
    // The authorities trusted besides the system's ("ca_file"; none when
    // empty), against which the service's certificate is checked.
    void setCaFile(const QString& ca_file);
    void setBlackAndWhiteTrayIcon(bool black_and_white);
    bool IsBlackAndWhiteIcon() const { return is_use_black_and_white_icon; }
    // What the started updater's environment is (this process's when unset).
    void setUpdaterEnvironment(const QProcessEnvironment& environment) { updater_environment = environment; }
    // The querier's and downloader's time limits, for tests.
    void setTimeouts(int query_ms, int download_ms);

    // temp_path + "/dfvl_<uid>_" + name; empty when name is no plain file
    // name (empty, ".", "..", a "/" or NUL in it, over 255 bytes).
    QString getTempFilePath(const QString& name) const;

    void update();

signals:
    void finished();
    void error(const QString& error_string);
    // The run is over with this exit code.
    void ended(int code);

public slots:
    void setTrayIcon();
    void queryServerDone(const QJsonObject& resp);
    void downloadUpdaterDone();
    void downloadUpdatePackDone();
    void clickTray(QSystemTrayIcon::ActivationReason reason);
    void runUpdater();
    void handleDownloaderError(UpdateDownloader::UpdateDownloaderError error_code,
                               const QString& error_string);
    void handleQuerierError(UpdateQuerier::UpdateQuerierError error_code, const QString& error_string);
    void handleError(const QString& error_string);
    void terminate();

private:
    struct Step;
    void queryServer();
    void downloadFile(const Step& step);
    void downloadUpdater();
    void downloadUpdatePack();
    void startUpdate();

    QSystemTrayIcon* tray_icon;
    UpdateQuerier* querier;
    UpdateDownloader* downloader;
    std::unique_ptr<QMenu> menu;
    QJsonObject update_info;
    QString server_host;
    quint32 client_version = 0;
    QList<quint32> server_versions;
    QString root_path;
    QString portable_path;
    QString temp_path;
    QString os_type;
    QString os_version;
    QString installer_type;
    QString arch;
    QProcessEnvironment updater_environment;
    int query_retry_count = 0;
    int download_retry_count = 0;
    bool is_use_black_and_white_icon = false;
    QMetaObject::Connection step_done;
    bool ending = false;
};
