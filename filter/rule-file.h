#pragma once

#include <cstdint>

struct schema_parser;

// Reads a rule file of any kind. True when it is accepted: read without
// unknown keys whatever its version, or with unknown keys when the version it
// states (read into major and minor, fields of result) is 1.1 or a later 1.x:
// from 1.1 on, a file may carry keys that an older reader skips.
bool read_rule_file(const char* path, const schema_parser* schema, void* result, const int32_t& major,
                    const int32_t& minor);
