#pragma once

#include <cstdint>

#include "filter/value-type.h"

struct schema_parser;

// The session's "force-hash-check-list.filter": the file extensions whose
// files are always compared by content.

struct ForceHashCheckListVersionSection {
    int32_t major;
    int32_t minor;
};

struct ForceHashCheckListFileSection {
    value_type_string_set force_hash_ext; // without the point; "*" stands for every extension
};

struct ForceHashCheckList {
    ForceHashCheckListVersionSection version;
    ForceHashCheckListFileSection file;
};

extern const schema_parser force_hash_check_list_schema;

// Version 0.0, the set with 4 slots; 0, or -1 out of memory.
int force_hash_check_list_init(ForceHashCheckList* list);
// Frees the set (left without slots) and zeroes the version.
void force_hash_check_list_destroy(ForceHashCheckList* list);
// As filter_read: 0 accepted; -1 refused, with the list destroyed.
int force_hash_check_list_read(ForceHashCheckList* list, const char* path);
// 1 the file's content must always be hashed, 0 not (an empty list forces
// none), -1 for a null or empty name.
int force_hash_extension_test(const ForceHashCheckList* list, const char* name);
