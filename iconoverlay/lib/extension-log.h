#pragma once

#include <syslog.h>

// The file-manager extension runs inside the file manager's process, so it
// writes only to syslog and only when asked to: the debug marker file turns
// its lines on for the life of the process. A few fixed lines of the loader
// are written whatever the marker says; they call syslog themselves.

// Turns debug output on; it is never turned off again.
void EnableDebug();
bool IsDebugEnabled();

// Writes one printf-style line at the syslog priority when debug output is
// on; whether it wrote.
bool extension_debug(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Every line names the function and the line it comes from.
#define DFVL_LOG(priority, fmt, ...)                                                                         \
    extension_debug(priority, "%s [%d]:" fmt, __func__, __LINE__, ##__VA_ARGS__)

// The process logger (lib/log) of the extension's shared code: syslog, no
// log file, no level file.
void StartProcessLogger();
void StopProcessLogger();
