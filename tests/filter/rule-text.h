#pragma once

#include <string>
#include <vector>

#include "filter/dv-filter.h"

struct schema_parser;

namespace dvtest {

// One run of the parser on a text, with what it printed.
struct ParseRun {
    int result;
    int code;
    std::string out; // standard output
    std::string err; // standard error
};

ParseRun ParseText(const std::string& text, const schema_parser* schema, void* result);

// The items of a set, in order.
std::vector<std::string> Items(const value_type_string_set& set);

// filter_print into a string.
std::string PrintFilter(const Filter& filter);

// A black list initialised for the test and freed after it.
struct ScopedFilter {
    ScopedFilter() { filter_init(&f); }
    ~ScopedFilter() { filter_destroy(&f); }
    ScopedFilter(const ScopedFilter&) = delete;
    ScopedFilter& operator=(const ScopedFilter&) = delete;
    Filter f;
};

} // namespace dvtest
