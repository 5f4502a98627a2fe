#pragma once

#include <QJsonObject>
#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <thread>

// Asks the update service, in one HTTPS GET, whether a newer client exists
// for this installation. Exactly one of finished and error follows each
// query(), on the querier's thread, once the thread the GET ran on has
// ended; the querier never retries by itself.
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
    // Only an HTTP proxy is used; NoProxy goes direct.
    void setProxy(const QNetworkProxy& value) { proxy = value; }
    // The authorities of this PEM file are trusted besides the system's;
    // only the system's when empty.
    void setCaFile(const QString& path) { ca_file = path; }

    // The address the query goes to: server_host with the query items.
    QUrl queryUrl() const;
    void query();

public slots:
    void abort();

signals:
    void finished(const QJsonObject& reply);
    void error(UpdateQuerier::UpdateQuerierError code, const QString& text);

private:
    struct Exchange;
    // Called queued, by name, from the thread that ends: the call is then
    // made wholly inside Qt, with nothing of ours handed across.
    Q_INVOKABLE void exchangeEnded();

    QString server_host;
    quint32 client_version = 0;
    QList<quint32> server_versions;
    QString os_type;
    QString arch;
    QString installer_type;
    QString os_version;
    int timeout = DEFAULT_TIMEOUT;
    QNetworkProxy proxy{QNetworkProxy::NoProxy};
    QString ca_file;
    std::unique_ptr<Exchange> exchange;
    std::thread worker;
};
