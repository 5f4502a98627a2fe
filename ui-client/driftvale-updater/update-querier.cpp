/*
 * Sends one HTTPS GET built from the setters' values and turns its outcome into a finished or an
 * error signal. query() fills an Exchange and starts a thread that blocks in libcurl; that thread
 * then queues exchangeEnded(), which joins it, judges the result and emits. The querier owns the
 * Exchange throughout and joins the thread before freeing one in use; while the transfer runs,
 * only the abort flag is shared between the two threads.
 */
#include "ui-client/driftvale-updater/update-querier.h"

#include <atomic>
#include <utility>

#include <QJsonDocument>
#include <QTimer>

#include "lib/log/logger.h"
#include "ui-client/driftvale-updater/driftvale-updater-internal.h"
#include "ui-client/driftvale-updater/https-get.h"
#include "ui-client/driftvale-updater/update-reply.h"

namespace {

// A reply is one small JSON object: a larger one is taken for none rather
// than held in memory whole.
constexpr int kMaxReply = 16 << 20;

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

// One GET, run on the worker thread: the handle, the body and what the
// GET reports once it has ended, and the abort the querier's thread may
// raise.
struct UpdateQuerier::Exchange {
    void Run()
    {
        result = curl_easy_perform(curl.get());
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    }

    static size_t Take(char* data, size_t, size_t n, void* context)
    {
        auto& e = *static_cast<Exchange*>(context);
        if (e.body.size() + static_cast<qint64>(n) > kMaxReply) {
            // Returning less than n makes curl_easy_perform fail with a write error; the flag lets
            // exchangeEnded() tell this from a network failure. A body of exactly 16777216 bytes
            // still passes.
            e.too_large = true;
            return 0;
        }
        e.body.append(data, static_cast<int>(n));
        return n;
    }

    static int Watch(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        // Non-zero makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
        return static_cast<Exchange*>(context)->aborting ? 1 : 0;
    }

    const CurlHandle curl = NewCurlHandle();
    std::atomic<bool> aborting{false};
    QByteArray body;
    bool too_large = false;
    CURLcode result = CURLE_OK;
    long status = 0;
    char error_text[CURL_ERROR_SIZE] = {};
};

UpdateQuerier::UpdateQuerier(QObject* parent) : QObject(parent) {}

UpdateQuerier::~UpdateQuerier()
{
    // The thread uses this and the Exchange, and destroying a joinable std::thread terminates the
    // program, so the transfer is cut short and waited for.
    if (exchange) {
        exchange->aborting = true;
        worker.join();
    }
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
    // Versions 3 and 5 give "server=3,5": the comma is kept, while an "&" inside a value becomes
    // %26 and cannot start a new item.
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
        // Emitted from the event loop, after query() has returned, as for a transfer that ran;
        // nothing is emitted if the querier is destroyed first.
        QTimer::singleShot(0, this, [this] { emit error(UnknownError, ErrorText(UnknownError)); });
        return;
    }
    // Assigning over a worker that is still joinable would terminate the program.
    if (exchange) {
        LOG_ERROR(kLog, "A query of '%s' is still running.", server_host.toUtf8().constData());
        return;
    }
    exchange = std::make_unique<Exchange>();
    CURL* curl = exchange->curl.get();
    if (curl == nullptr) {
        LOG_ERROR(kLog, "Fail to set up a query.");
        // An Exchange left without a thread would make the destructor join nothing, which throws,
        // and would block later queries.
        exchange.reset();
        QTimer::singleShot(0, this, [this] { emit error(UnknownError, ErrorText(UnknownError)); });
        return;
    }
    SetUpHttpsGet(curl, url.toString(QUrl::FullyEncoded), ca_file, proxy, timeout, exchange->error_text);
    // Limits the whole transfer, connecting included; to libcurl 0 means no limit.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Exchange::Take);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, exchange.get());
    // Without this libcurl never calls Watch, and abort() would have no effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Exchange::Watch);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, exchange.get());
    worker = std::thread([this, run = exchange.get()] {
        run->Run();
        QMetaObject::invokeMethod(this, "exchangeEnded", Qt::QueuedConnection);
    });
}

void UpdateQuerier::abort()
{
    // Does not wait: the outcome still comes through exchangeEnded(), as NetworkError or
    // ProxyError, or as a normal result if the transfer had already ended.
    if (exchange)
        exchange->aborting = true;
}

void UpdateQuerier::exchangeEnded()
{
    worker.join();
    // Taken out before any signal is emitted, so that a slot may call query() again at once.
    const std::unique_ptr<Exchange> e = std::move(exchange);
    const char* reason = e->error_text[0] != '\0' ? e->error_text : curl_easy_strerror(e->result);
    if (e->too_large) {
        LOG_ERROR(kLog, "Response is not in Json format. (receive: more than %d bytes)", kMaxReply);
        emit error(AppError, ErrorText(AppError));
        return;
    }
    // A redirect is never followed: it fails as an HTTP error.
    if (e->result != CURLE_OK || e->status < 200 || e->status > 299) {
        // A completed transfer with status 404 is an HttpError even through a proxy; with an HTTP
        // proxy set, any curl failure reaching this point counts as ProxyError, whatever its
        // cause.
        const UpdateQuerierError code = e->result == CURLE_OK                      ? HttpError
                                        : proxy.type() == QNetworkProxy::HttpProxy ? ProxyError
                                                                                   : NetworkError;
        LOG_ERROR(kLog, "Request failed. (code: %d, reason: %s, HTTP status code: %ld)",
                  static_cast<int>(e->result), reason, e->status);
        emit error(code, ErrorText(code));
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(e->body);
    if (!doc.isObject()) {
        LOG_ERROR(kLog, "Response is not in Json format. (receive: '%s')", e->body.left(256).constData());
        emit error(AppError, ErrorText(AppError));
        return;
    }
    emit finished(doc.object());
}
