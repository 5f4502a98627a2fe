#pragma once

#include "lib/log/logger.h"

// driftvale-connect's lines carry their own "[LEVEL] function(line): "
// prefix and line break in fmt; the line number fills its first %d.
#define PUNCHD_LOG(level, fmt, ...) Logger::LogMsg(level, "punchd", fmt, __LINE__, ##__VA_ARGS__)
