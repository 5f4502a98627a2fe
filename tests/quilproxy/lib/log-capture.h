/*
 * Collects log messages through a static callback into one process-wide string, which a mutex
 * guards while messages are added and text() copies it.
 */
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "quilproxy/lib/proxy-logger.h"

namespace dvtest {

// While it lives, every message of the proxy client is kept, formatted, as
// "<component> <level> <text>".
class ProxyLogCapture {
public:
    ProxyLogCapture()
    {
        // Cleared before Record is installed, so nothing from an earlier capture shows up.
        Text().clear();
        QUILProxyInitLogger(&Record);
    }
    ~ProxyLogCapture() { QUILProxyInitLogger(nullptr); }
    ProxyLogCapture(const ProxyLogCapture&) = delete;
    ProxyLogCapture& operator=(const ProxyLogCapture&) = delete;

    std::string text() const
    {
        const std::lock_guard<std::mutex> lock(Mutex());
        return Text();
    }

private:
    static std::mutex& Mutex()
    {
        // Static because Record is a plain callback and receives no object.
        static std::mutex m;
        return m;
    }
    static std::string& Text()
    {
        static std::string t;
        return t;
    }
    static void Record(int level, const char* component, const char* format, va_list args)
    {
        char buf[16384];
        // Longer messages are cut to 16383 characters plus the terminator.
        std::vsnprintf(buf, sizeof buf, format, args);
        const std::lock_guard<std::mutex> lock(Mutex());
        Text() += std::string(component) + " " + std::to_string(level) + " " + buf;
    }
};

} // namespace dvtest
