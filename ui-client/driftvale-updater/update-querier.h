#pragma once

#include <QJsonObject>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Asks the update service, in one HTTPS GET, whether a newer client exists
// for this installation. Exactly one of finished and error follows each
// query(); the querier never retries by itself.
class UpdateQuerier : public QObject {
    Q_OBJECT

public:
    enum UpdateQuerierError { NoError = 0, NetworkError, ProxyError, HttpError, AppError, UnknownError };
    Q_ENUM(UpdateQuerierError)

    static constexpr int DEFAULT_TIMEOUT = 120000;

    explicit UpdateQuerier(QObject* parent = nullptr);
    ~UpdateQuerier() override;

    void setServerHost(const QString& host) { server_host = host; }
    QString getServerHost() const { return server_host; }
    void setClientVersion(quint32 version) { client_version = version; }
    quint32 getClientVersion() const { return client_version; }
    void setServerVersions(const QList<quint32>& versions) { server_versions = versions; }
    QList<quint32> getServerVersions() const { return server_versions; }
    void setOsType(const QString& os) { os_type = os; }
    QString getOsType() const { return os_type; }
    void setArch(const QString& value) { arch = value; }
    QString getArch() const { return arch; }
    void setOSVersion(const QString& version) { os_version = version; }
    QString getOSVersion() const { return os_version; }
    void setInstallerType(const QString& type) { installer_type = type; }
    QString getInstallerType() const { return installer_type; }
    void setTimeout(int ms) { timeout = ms; }
    int getTimeout() const { return timeout; }
    void setProxy(const QNetworkProxy& proxy);
    // The authorities the service's certificate is checked against.
    void setTlsConfiguration(const QSslConfiguration& conf) { tls = conf; }

    // The address the query goes to: server_host with the query items.
    QUrl queryUrl() const;
    void query();

public slots:
    void abort();

signals:
    void finished(const QJsonObject& reply);
    void error(UpdateQuerier::UpdateQuerierError code, const QString& text);
    void abort_request();

private:
    void receiveReply(QNetworkReply* reply);
    void queryTimeout();

    QNetworkAccessManager* manager;
    QTimer* timer;
    QString server_host;
    quint32 client_version = 0;
    QList<quint32> server_versions;
    QString os_type;
    QString arch;
    QString installer_type;
    QString os_version;
    int timeout = DEFAULT_TIMEOUT;
    QSslConfiguration tls;
};
