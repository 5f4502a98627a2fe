#pragma once

#include <curl/curl.h>

#include <QNetworkProxy>
#include <QString>
#include <memory>

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// A new handle; libcurl's global set-up is the program's main's
// (include/curl-global.h). Holds null when libcurl cannot start.
CurlHandle NewCurlHandle();

// What every request of the updater asks of libcurl: a GET of url over
// https alone (a redirect is never followed, nor could it leave https),
// the peer and its host name verified against the system's authorities
// plus those of ca_file (none when empty), through proxy when it is an
// HTTP proxy and else direct, whatever the environment says, at most
// connect_ms to connect, the failure's text into error_text (of
// CURL_ERROR_SIZE). The proxy's user and password are given apart, so that
// neither stands in an address that could reach a log. libcurl copies
// every string.
void SetUpHttpsGet(CURL* curl, const QString& url, const QString& ca_file, const QNetworkProxy& proxy,
                   long connect_ms, char* error_text);
