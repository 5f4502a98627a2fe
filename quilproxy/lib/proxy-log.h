#pragma once

#include <cstddef>
#include <string>

#include "quilproxy/lib/proxy-logger.h"

// Private to the proxy client: the way its files log.

void QUILProxyLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#define QP_LOG_AT(level, tag, fmt, ...)                                                                      \
    QUILProxyLog(level, tag "%s[%d]: " fmt "\n", __FILE_NAME__, __LINE__, ##__VA_ARGS__)
#define QP_CRIT(fmt, ...) QP_LOG_AT(QuilProxy::PROXY_CRIT, "[CRIT] ", fmt, ##__VA_ARGS__)
#define QP_ERROR(fmt, ...) QP_LOG_AT(QuilProxy::PROXY_ERR, "[ERROR] ", fmt, ##__VA_ARGS__)
#define QP_WARN(fmt, ...) QP_LOG_AT(QuilProxy::PROXY_WARNING, "[WARN]", fmt, ##__VA_ARGS__)
#define QP_INFO(fmt, ...) QP_LOG_AT(QuilProxy::PROXY_INFO, "[INFO]", fmt, ##__VA_ARGS__)

// HTTP text made fit for a log: the credentials of every Authorization and
// Proxy-Authorization line are left out (the scheme name stays), and the
// text ends at its first NUL byte.
std::string QUILProxyMaskSecrets(const char* text, size_t n);
