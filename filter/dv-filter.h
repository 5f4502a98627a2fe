#pragma once

#include <cstdint>
#include <cstdio>

#include "filter/value-type.h"

struct schema_parser;

// The black list: the rules of a session's "blacklist.filter", of the system
// filter and of every server profile. Plain data without locks; the list
// wrappers serialise access.

struct VersionSection {
    int32_t major;
    int32_t minor;
};

struct CommonSection {
    value_type_string black_char; // bytes that may not occur in any name
    value_type_string_set black_name;
    value_type_string_set black_prefix;
    value_type_string_set black_suffix;
    value_type_string_set black_dir_prefix; // paths blocked with everything under them
    uint64_t max_length;                    // longest name in bytes; 0 = no limit
    uint64_t max_path;                      // longest full local path in bytes; 0 = no limit
};

struct FileSection {
    value_type_string black_char;
    value_type_string_set black_prefix;
    value_type_string_set black_suffix;
    value_type_string_set black_glob;
    value_type_string_set black_ext; // without the point
    value_type_string_set black_name;
    uint64_t max_size; // largest file in bytes; 0 = no limit
};

struct DirectorySection {
    value_type_string black_char;
    value_type_string_set black_name;
    value_type_string_set black_prefix;
    value_type_string_set black_suffix;
};

struct EASection {
    value_type_string_set black_ea_name;
};

struct Filter {
    VersionSection version;
    CommonSection common;
    FileSection file;
    DirectorySection directory;
    EASection ea;
};

extern const schema_parser dv_filter_schema;

// Results of the tests: 0 lets the item through; a blocking result is
// -(section * 256 + rule), sections COMMON 1, FILE 2, DIR 3, EA 4, rules
// ERROR 1, CHAR 2, PREFIX 3, SUFFIX 4, NAME 5, EXT 6, GLOB 7, PATH 8,
// NAME_LEN 9, PATH_LEN 10, FILE_SIZE 11.
enum {
    FILTER_ERROR = -1, // a path the tests cannot handle; callers treat it as blocked

    FILTER_COMMON_ERROR = -257,
    FILTER_COMMON_CHAR = -258,
    FILTER_COMMON_PREFIX = -259,
    FILTER_COMMON_SUFFIX = -260,
    FILTER_COMMON_NAME = -261,
    FILTER_COMMON_EXT = -262,
    FILTER_COMMON_GLOB = -263,
    FILTER_COMMON_PATH = -264,
    FILTER_COMMON_NAME_LEN = -265,
    FILTER_COMMON_PATH_LEN = -266,
    FILTER_COMMON_FILE_SIZE = -267,

    FILTER_FILE_ERROR = -513,
    FILTER_FILE_CHAR = -514,
    FILTER_FILE_PREFIX = -515,
    FILTER_FILE_SUFFIX = -516,
    FILTER_FILE_NAME = -517,
    FILTER_FILE_EXT = -518,
    FILTER_FILE_GLOB = -519,
    FILTER_FILE_PATH = -520,
    FILTER_FILE_NAME_LEN = -521,
    FILTER_FILE_PATH_LEN = -522,
    FILTER_FILE_FILE_SIZE = -523,

    FILTER_DIR_ERROR = -769,
    FILTER_DIR_CHAR = -770,
    FILTER_DIR_PREFIX = -771,
    FILTER_DIR_SUFFIX = -772,
    FILTER_DIR_NAME = -773,
    FILTER_DIR_EXT = -774,
    FILTER_DIR_GLOB = -775,
    FILTER_DIR_PATH = -776,
    FILTER_DIR_NAME_LEN = -777,
    FILTER_DIR_PATH_LEN = -778,
    FILTER_DIR_FILE_SIZE = -779,

    FILTER_EA_ERROR = -1025,
    FILTER_EA_CHAR = -1026,
    FILTER_EA_PREFIX = -1027,
    FILTER_EA_SUFFIX = -1028,
    FILTER_EA_NAME = -1029,
    FILTER_EA_EXT = -1030,
    FILTER_EA_GLOB = -1031,
    FILTER_EA_PATH = -1032,
    FILTER_EA_NAME_LEN = -1033,
    FILTER_EA_PATH_LEN = -1034,
    FILTER_EA_FILE_SIZE = -1035,
};

// Every string empty, every number 0, version 0.0; the Common and File sets
// with 4 slots, the Directory and EA sets with 2. 0, or -1 out of memory.
int filter_init(Filter* filter);
// Replaces every field of dst by a copy of src's; -1 when a copy fails (dst
// may then be partly copied).
int filter_copy(Filter* dst, const Filter* src);
// Frees every string and set and zeroes the numbers; the sets keep no slots,
// so the filter must be initialised again before it is read into.
void filter_destroy(Filter* filter);

// Reads the file at path into an initialised filter. A file with unknown keys
// is accepted only when its version is 1.1 or a later 1.x. 0 accepted; -1
// refused, with the filter destroyed (it then blocks nothing).
int filter_read(Filter* filter, const char* path);
// Replaces the file at path atomically (temporary name in the same folder,
// fsync, rename) with the printed filter, mode 0600; 0, or -1 with the old
// file left as it was.
int filter_write(const Filter* filter, const char* path);
// The written layout, every section in order; 0, or -1 when the stream
// refused a write.
int filter_print(const Filter* filter, FILE* out);

// path is relative to the sync folder and begins with "/". 0 or a FILTER_ code.
int filter_test_path(const Filter* filter, bool is_directory, const char* path);
// A size equal to the limit passes. 0 or FILTER_FILE_FILE_SIZE.
int filter_test_file_size(const Filter* filter, uint64_t size);
// 0 or FILTER_COMMON_PATH_LEN.
int filter_test_full_path_size(const Filter* filter, uint64_t length);
// 0 or FILTER_EA_NAME.
int filter_test_ea(const Filter* filter, const char* name);
