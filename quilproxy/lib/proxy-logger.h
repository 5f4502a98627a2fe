#pragma once

#include <cstdarg>

namespace QuilProxy {

enum Level {
    PROXY_EMERG = 0,
    PROXY_ALERT = 1,
    PROXY_CRIT = 2,
    PROXY_ERR = 3,
    PROXY_WARNING = 4,
    PROXY_NOTICE = 5,
    PROXY_INFO = 6,
    PROXY_DEBUG = 7
};

} // namespace QuilProxy

// Receives every message of the proxy client, with the component
// "proxy_debug"; the format already carries the level tag, the source file,
// the line and the closing newline.
typedef void (*LOGGER_FP)(int level, const char* component, const char* format, va_list args);

// Installs the one process-wide callback (nullptr drops every message, the
// default). Install it before any client runs.
void QUILProxyInitLogger(LOGGER_FP fp);
