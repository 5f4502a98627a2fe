#pragma once

#include <cstdio>

#include "filter/value-type.h"

// The written form of filter values, read back by the parser to the same
// bytes. Every function returns 0, or -1 when the stream refused a write.

// A quoted, escaped text; within a budget of 4095 output bytes (quotes
// excluded) the text is cut before the first byte that no longer fits.
int print_escaped_string(FILE* out, const char* text);
// "key = " and the escaped value, only for a value that can be read back
// (not null, not empty).
int print_string_rule(FILE* out, const char* key, const value_type_string* value);
// "key = " and the items separated by ", ", a line feed after every fifth
// item; nothing for an empty set.
int print_string_set_rule(FILE* out, const char* key, const value_type_string_set* set);
