#pragma once

#include <cstddef>

#include "libquilpunch/udt-relay-daemon.h"

namespace LibPunch {

// The lookup service's answers are small; a longer one is refused.
constexpr size_t ECHO_LIST_MAX_BYTES = 64 * 1024;

// Reads the lookup service's echo list answer: ERR_SUCCESS with the echo
// servers appended in order (sites that are not dotted IPv4 text skipped),
// or ERR_GETPUNCHLIST_RESPONSE.
RELAYDAEMON_CODE ParseEchoList(const char* body, size_t length, IpPortList& list);

} // namespace LibPunch
