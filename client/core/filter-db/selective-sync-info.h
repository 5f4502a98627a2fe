#pragma once

#include <cstdint>
#include <set>

#include "ustring/ustring.h"

// One selective-sync rule. Rules are ordered and compared by their text
// alone, so a set of rules keeps the first rule added for each text.
struct FilterInfo {
    uint64_t sync_id = 0;
    ustring filter_desc;

    FilterInfo() = default;
    FilterInfo(uint64_t id, const ustring& desc) : sync_id(id), filter_desc(desc) {}

    bool operator<(const FilterInfo& other) const { return filter_desc < other.filter_desc; }
};

using FilterInfoSet = std::set<FilterInfo>;

// The flattened rules of one session: its black list, white list and server
// profiles in one record.
struct SelectiveSyncInfo {
    FilterInfoSet black_path;
    FilterInfoSet black_name;
    // Blocked extensions are held here with a leading ".".
    FilterInfoSet black_suffix;
    FilterInfoSet black_prefix;
    FilterInfoSet black_common_prefix;
    FilterInfoSet black_glob;
    // "*" allows every extension.
    FilterInfoSet white_ext;
    // The largest allowed file size as decimal text: "0" is no limit, empty
    // is not known.
    FilterInfo black_size;
};
