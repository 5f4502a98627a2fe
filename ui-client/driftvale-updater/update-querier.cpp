#include "ui-client/driftvale-updater/update-querier.h"

#include <utility>

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "lib/log/logger.h"
#include "ui-client/driftvale-updater/update-reply.h"

namespace {

constexpr const char* kLog = "driftvale_updater";

QString ErrorText(UpdateQuerier::UpdateQuerierError code)
{
    switch (code) {
    case UpdateQuerier::NetworkError:
        return "Request failed since network error.";
    case UpdateQuerier::ProxyError:
        return "Request failed since proxy error.";
    case UpdateQuerier::HttpError:
        return "Request failed since http error.";
    case UpdateQuerier::AppError:
        return "Response is not in Json format.";
    default:
        return "Request failed since unknown error.";
    }
}

} // namespace

UpdateQuerier::UpdateQuerier(QObject* parent)
    : QObject(parent), manager(new QNetworkAccessManager(this)), timer(new QTimer(this)),
      tls(QSslConfiguration::defaultConfiguration())
{
    manager->setProxy(QNetworkProxy::NoProxy);
    timer->setSingleShot(true);
    connect(manager, &QNetworkAccessManager::finished, this, &UpdateQuerier::receiveReply);
    connect(timer, &QTimer::timeout, this, &UpdateQuerier::queryTimeout);
}

UpdateQuerier::~UpdateQuerier() = default;

void UpdateQuerier::setProxy(const QNetworkProxy& proxy)
{
    manager->setProxy(proxy);
}

QUrl UpdateQuerier::queryUrl() const
{
    QStringList servers;
    for (const quint32 version : server_versions)
        servers << QString::number(version);
    const std::pair<const char*, QString> items[] = {
        {"c", "updates"},
        {"m", "updater"},
        {"client", QString::number(client_version)},
        {"server", servers.join(",")},
        {"os", os_type},
        {"arch", arch},
        {"osversion", os_version},
        {"installer", installer_type},
    };
    // Built by hand: QUrlQuery would send an empty item without its "=".
    QByteArrayList query;
    for (const auto& item : items)
        query << QByteArray(item.first) + "=" + QUrl::toPercentEncoding(item.second, ",");
    QUrl url(server_host, QUrl::TolerantMode);
    url.setQuery(QString::fromLatin1(query.join('&')), QUrl::StrictMode);
    return url;
}

void UpdateQuerier::query()
{
    const QUrl url = queryUrl();
    LOG_DEBUG(kLog, "Query server to host '%s' with query '%s'", server_host.toUtf8().constData(),
              url.query(QUrl::FullyDecoded).toUtf8().constData());
    // The reply names the program that is started next: it is asked for
    // only over a verified TLS connection.
    if (!IsHttpsUrl(server_host)) {
        LOG_ERROR(kLog, "Refused to query '%s': only https addresses are used.",
                  server_host.toUtf8().constData());
        QTimer::singleShot(0, this, [this] { emit error(UnknownError, ErrorText(UnknownError)); });
        return;
    }
    QNetworkRequest request(url);
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    timer->start(timeout);
    QNetworkReply* reply = manager->get(request);
    connect(this, &UpdateQuerier::abort_request, reply, &QNetworkReply::abort);
}

void UpdateQuerier::abort()
{
    emit abort_request();
}

void UpdateQuerier::receiveReply(QNetworkReply* reply)
{
    timer->stop();
    reply->deleteLater();
    disconnect(this, &UpdateQuerier::abort_request, reply, nullptr);
    const int e = reply->error();
    if (e != QNetworkReply::NoError) {
        LOG_ERROR(kLog, "Request failed. (code: %d, reason: %s)", e,
                  reply->errorString().toUtf8().constData());
        const int error_class = e / 100;
        UpdateQuerierError code = UnknownError;
        if (error_class == 0)
            code = manager->proxy().type() == QNetworkProxy::NoProxy ? NetworkError : ProxyError;
        else if (error_class == 1)
            code = ProxyError;
        else if (error_class == 2)
            code = HttpError;
        emit error(code, ErrorText(code));
        return;
    }
    const QByteArray body = reply->readAll();
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) {
        LOG_ERROR(kLog, "Response is not in Json format. (receive: '%s')", body.left(256).constData());
        emit error(AppError, ErrorText(AppError));
        return;
    }
    emit finished(doc.object());
}

void UpdateQuerier::queryTimeout()
{
    LOG_ERROR(kLog, "Query server timeout.");
    emit abort_request();
}
