#pragma once

#include <cstdint>

// Shared by the sources of this library only, defined once for all of them:
// they compile together, a few to a translation unit.
constexpr char kDefaultComponentLog[] = "default_component";
constexpr char kLog[] = "proto_ui_debug";
// Seconds a request to the server may take.
constexpr uint32_t kRequestTimeout = 60;
