#pragma once

#include <cstdint>

// Shared by the sources of this library only, defined once for all of them:
// they compile together, a few to a translation unit.
constexpr char kComponent[] = "client_debug";
constexpr char kSyncerLog[] = "syncer_debug";

// The recycle bin's folder at the top of a sync folder.
constexpr char kRecycleBin[] = "#QuilRecycle";

// A 64-bit id for a "%llu" of a log line.
inline unsigned long long Id(uint64_t id)
{
    return static_cast<unsigned long long>(id);
}
