#pragma once

#include <string>
#include <vector>

#include "filter/dv-filter.h"

namespace dvtest {

// The rules of one set of the filter file at path ([Common] folder rules,
// black_dir_prefix, unless told another), in the file's order, read with
// the filter library; none when it cannot be read.
inline std::vector<std::string>
FolderRules(const std::string& path,
            value_type_string_set CommonSection::*set = &CommonSection::black_dir_prefix)
{
    Filter filter;
    filter_init(&filter);
    std::vector<std::string> rules;
    if (filter_read(&filter, path.c_str()) == 0) {
        const value_type_string_set& rules_set = filter.common.*set;
        for (size_t i = 0; i < rules_set.used; ++i)
            rules.emplace_back(rules_set.set[i].get());
    }
    filter_destroy(&filter);
    return rules;
}

} // namespace dvtest
