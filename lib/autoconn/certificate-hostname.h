#pragma once

#include <string>

#include "include/connection-info.h"

// The host name a server's certificate must carry for a stored connection:
// the name the user typed (without its port) for a path found by that name,
// else the address the path reaches.
std::string CertificateHostname(const ConnectionInfo& conn);
