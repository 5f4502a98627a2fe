#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>

// The delta engine reports on standard error rather than through the logger:
// "<source file> (<line>): <text>".
#define RS_DIAG(fmt, ...) std::fprintf(stderr, "%s (%d): " fmt "\n", __FILE_NAME__, __LINE__, ##__VA_ARGS__)

// "<what>: <system error text> (<errno>)" for the error of the last system call.
#define RS_DIAG_ERRNO(what) RS_DIAG("%s: %s (%d)", what, std::strerror(errno), errno)
