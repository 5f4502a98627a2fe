#pragma once

#include <cstdarg>
#include <ctime>
#include <map>

#include "ustring/ustring.h"

// The one logger of the process. Messages are dropped or written by
// comparing their level with the threshold of their component, read from the
// log level file (component=level lines); unlisted components log up to
// L_WARNING.
//
// Safe from any thread: one mutex covers the write and the rotation, and it is the innermost lock of every
// lock order. A file logger rotates its file once more than 1 MiB has been written to it, into
// "<file>_0" (newest) up to "<file>_<rotate_cnt - 2>".
class Logger {
public:
    enum Type {
        ANDROID_LOGGER = 0,
        SYSLOG_LOGGER = 1,
        STDOUT_LOGGER = 2,
        STDERR_LOGGER = 3,
        FILE_LOGGER = 4
    };
    enum Level {
        L_EMERG = 0,
        L_ALERT = 1,
        L_CRIT = 2,
        L_ERR = 3,
        L_WARNING = 4,
        L_NOTICE = 5,
        L_INFO = 6,
        L_DEBUG = 7
    };

    static int Initialize(Type type, const ustring& log_path, const ustring& level_path, int rotate_cnt);
    static void LogMsg(Level level, const ustring& comp, const char* fmt, ...)
        __attribute__((format(printf, 3, 4)));
    static void LogMsg2(Level level, const ustring& comp, const char* fmt, va_list args);
    // Whether a message of this level and component would be written; lets a
    // caller skip building an expensive text for a line that is dropped.
    static bool IsEnabled(Level level, const ustring& comp);
    // The same for a component named by a literal: a level above every
    // threshold is answered without making a string of the name.
    static bool IsEnabled(Level level, const char* comp);
    static int Rotate();
    // Closes a log file (later messages go to standard output) and forgets
    // the component levels; it leaves no memory of its own behind.
    static void Destroy();

    // Source of the time stamps; nullptr (the default) reads the system clock.
    using Clock = time_t (*)();
    static void SetClock(Clock clock);
};

// Entry point for modules of plain functions; args is the caller's va_list,
// passed as LogMSG_c(level, comp, fmt, (char*)ap).
extern "C" void LogMSG_c(int level, char* comp, const char* fmt, char* args);

// Every message of the system's own code carries "[LEVEL] file(line): " and
// ends with a newline; these macros put both around the caller's text. The
// arguments of a line that would be dropped are not evaluated: a record
// turned into text for a DEBUG line costs nothing while DEBUG is off.
#define DV_LOG_AT(level, tag, comp, fmt, ...)                                                                \
    do {                                                                                                     \
        if (Logger::IsEnabled(level, comp))                                                                  \
            Logger::LogMsg(level, comp, tag " %s(%d): " fmt "\n", __FILE_NAME__, __LINE__, ##__VA_ARGS__);   \
    } while (0)
#define LOG_CRIT(comp, fmt, ...) DV_LOG_AT(Logger::L_CRIT, "[CRIT]", comp, fmt, ##__VA_ARGS__)
#define LOG_ERROR(comp, fmt, ...) DV_LOG_AT(Logger::L_ERR, "[ERROR]", comp, fmt, ##__VA_ARGS__)
#define LOG_WARNING(comp, fmt, ...) DV_LOG_AT(Logger::L_WARNING, "[WARNING]", comp, fmt, ##__VA_ARGS__)
#define LOG_NOTE(comp, fmt, ...) DV_LOG_AT(Logger::L_NOTICE, "[NOTE]", comp, fmt, ##__VA_ARGS__)
#define LOG_INFO(comp, fmt, ...) DV_LOG_AT(Logger::L_INFO, "[INFO]", comp, fmt, ##__VA_ARGS__)
#define LOG_DEBUG(comp, fmt, ...) DV_LOG_AT(Logger::L_DEBUG, "[DEBUG]", comp, fmt, ##__VA_ARGS__)
