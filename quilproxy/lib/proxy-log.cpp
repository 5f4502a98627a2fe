/*
 * Hands the proxy client's log messages to one process-wide callback and strips credentials from
 * HTTP text. The two are separate steps: QUILProxyLog masks nothing, so HTTP text must go through
 * QUILProxyMaskSecrets before it is logged.
 */
#include "quilproxy/lib/proxy-log.h"

#include <atomic>
#include <cstring>
#include <string_view>
#include <strings.h>

namespace {

std::atomic<LOGGER_FP> g_logger{nullptr};

bool IsCredentialKey(std::string_view key)
{
    // Blanks around the name are dropped, so that "Authorization : Basic x" still matches.
    while (!key.empty() && (key.front() == ' ' || key.front() == '\t'))
        key.remove_prefix(1);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
        key.remove_suffix(1);
    for (const std::string_view name :
         {std::string_view("Authorization"), std::string_view("Proxy-Authorization")}) {
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0)
            return true;
    }
    return false;
}

// One line, its line end included.
std::string MaskLine(std::string_view line)
{
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsCredentialKey(line.substr(0, colon)))
        return std::string(line);
    // The line end is kept apart and put back: "Authorization: Basic abc\r\n" becomes
    // "Authorization: Basic\r\n".
    const size_t body_end = line.find_last_not_of("\r\n");
    const std::string_view ending = line.substr(body_end == std::string_view::npos ? 0 : body_end + 1);
    const size_t scheme_at = line.find_first_not_of(" \t", colon + 1);
    std::string out(line.substr(0, colon + 1));
    if (scheme_at != std::string_view::npos && scheme_at <= body_end) {
        const size_t scheme_end = line.find_first_of(" \t\r\n", scheme_at);
        out += ' ';
        out += line.substr(scheme_at, scheme_end - scheme_at);
    }
    out += ending;
    return out;
}

} // namespace

void QUILProxyInitLogger(LOGGER_FP fp)
{
    g_logger.store(fp);
}

void QUILProxyLog(int level, const char* format, ...)
{
    // One load serves both the test and the call, so a callback removed in between cannot leave a
    // null pointer to call.
    const LOGGER_FP fp = g_logger.load();
    if (!fp)
        return;
    va_list args;
    va_start(args, format);
    fp(level, "proxy_debug", format, args);
    va_end(args);
}

std::string QUILProxyMaskSecrets(const char* text, size_t n)
{
    const std::string_view all(text, strnlen(text, n));
    std::string out;
    out.reserve(all.size());
    size_t pos = 0;
    while (pos < all.size()) {
        const size_t lf = all.find('\n', pos);
        // A last line without a line feed runs to the end of the text.
        const size_t end = lf == std::string_view::npos ? all.size() : lf + 1;
        out += MaskLine(all.substr(pos, end - pos));
        pos = end;
    }
    return out;
}
