#pragma once

#include <cstdint>

#include "filter/value-type.h"

struct schema_parser;

// The session's "whitelist.filter": the file extensions that may be
// synchronised at all.

struct WhiteListVersionSection {
    int32_t major;
    int32_t minor;
};

struct WhiteListFileSection {
    value_type_string_set white_ext; // without the point; "*" stands for every extension
};

struct WhiteList {
    WhiteListVersionSection version;
    WhiteListFileSection file;
};

extern const schema_parser white_list_schema;

// Version 0.0, the set with 4 slots; 0, or -1 out of memory.
int white_list_init(WhiteList* list);
// Frees the set (left without slots) and zeroes the version.
void white_list_destroy(WhiteList* list);
// As filter_read: 0 accepted; -1 refused, with the list destroyed.
int white_list_read(WhiteList* list, const char* path);
// 0 the file name may be synchronised, -1 it may not (also for a null or
// empty name). An empty list refuses every file.
int white_list_test(const WhiteList* list, const char* name);
