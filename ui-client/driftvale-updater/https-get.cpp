/*
 * Creates curl handles and prepares them for a GET limited to HTTPS, with certificate checks and
 * an optional HTTP proxy; the caller performs the transfer.
 */
#include "ui-client/driftvale-updater/https-get.h"

#include <QFile>

#include "lib/util/names.h"

CurlHandle NewCurlHandle()
{
    // curl_easy_init() returns null on failure, so callers must test the handle.
    return CurlHandle(curl_easy_init(), curl_easy_cleanup);
}

void SetUpHttpsGet(CURL* curl, const QString& url, const QString& ca_file, const QNetworkProxy& proxy,
                   long connect_ms, char* error_text)
{
    // curl copies string options, so these temporaries may end with the statement.
    curl_easy_setopt(curl, CURLOPT_URL, url.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // The system's authorities stay in their folder; the file adds its own.
    if (!ca_file.isEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, QFile::encodeName(ca_file).constData());
    if (proxy.type() == QNetworkProxy::HttpProxy) {
        // curl reads the proxy as a URL's host.
        curl_easy_setopt(curl, CURLOPT_PROXY, UrlHost(proxy.hostName().toStdString()).c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        curl_easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(proxy.port()));
        if (!proxy.user().isEmpty()) {
            curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.user().toUtf8().constData());
            curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.password().toUtf8().constData());
            curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
        }
    } else {
        // An empty string also overrides proxy variables in the environment, which curl would
        // otherwise follow.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    }
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // curl keeps this pointer: the buffer needs CURL_ERROR_SIZE bytes and must stay valid while
    // the handle uses it.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
}
