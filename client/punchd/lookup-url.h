#pragma once

#include <string>

// The lookup service's echo list URL: the built-in host, or the
// "lookup_host" (host[:port]) of the optional key=value file
// <info_folder>/data/config/driftvale-connect.conf.
std::string LookupUrl(const std::string& info_folder);
