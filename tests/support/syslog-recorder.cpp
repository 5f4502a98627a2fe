/*
 * Captures syslog output in memory so a test can query it. The four C functions at the end replace
 * the library's own by symbol name and funnel into Record, which formats the message and appends
 * it to one list under a mutex. The query functions take the same mutex, and lines stay until
 * ClearSyslog empties the list.
 */
#include "tests/support/syslog-recorder.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

struct Recorder {
    std::mutex lock;
    std::vector<dvtest::SyslogLine> lines;
};

Recorder& TheRecorder()
{
    static Recorder* recorder = new Recorder; // outlives every static destructor that logs
    return *recorder;
}

void Record(int priority, const char* format, va_list args)
{
    char text[8192];
    // Text beyond 8191 bytes is cut, and the result still ends in a null.
    std::vsnprintf(text, sizeof text, format, args);
    Recorder& r = TheRecorder();
    const std::lock_guard<std::mutex> hold(r.lock);
    // The low three bits are the severity; the facility above them is dropped, so LOG_DAEMON |
    // LOG_ERR (24 | 3 = 27) is stored as 3.
    r.lines.push_back({priority & 7, text});
}

} // namespace

namespace dvtest {

std::vector<SyslogLine> SyslogLines()
{
    Recorder& r = TheRecorder();
    const std::lock_guard<std::mutex> hold(r.lock);
    return r.lines;
}

void ClearSyslog()
{
    Recorder& r = TheRecorder();
    const std::lock_guard<std::mutex> hold(r.lock);
    r.lines.clear();
}

int CountSyslog(const std::string& text, int priority)
{
    int n = 0;
    // Searches a copy, so the lock is not held meanwhile.
    for (const SyslogLine& line : SyslogLines()) {
        if (line.text.find(text) != std::string::npos && (priority == -1 || line.priority == priority))
            ++n;
    }
    return n;
}

} // namespace dvtest

extern "C" {

void vsyslog(int priority, const char* format, va_list args)
{
    Record(priority, format, args);
}

void syslog(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Record(priority, format, args);
    va_end(args);
}

void __vsyslog_chk(int priority, int /*flag*/, const char* format, va_list args)
{
    Record(priority, format, args);
}

void __syslog_chk(int priority, int /*flag*/, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Record(priority, format, args);
    va_end(args);
}

} // extern "C"
