#pragma once

#include <string>
#include <vector>

#include "filter/dv-filter.h"

namespace dvtest {

// The [Common] folder rules (black_dir_prefix) of the filter file at path,
// in the file's order, read with the filter library; none when it cannot be
// read.
inline std::vector<std::string> FolderRules(const std::string& path)
{
    Filter filter;
    filter_init(&filter);
    std::vector<std::string> rules;
    if (filter_read(&filter, path.c_str()) == 0) {
        for (size_t i = 0; i < filter.common.black_dir_prefix.used; ++i)
            rules.emplace_back(filter.common.black_dir_prefix.set[i].get());
    }
    filter_destroy(&filter);
    return rules;
}

} // namespace dvtest
