#pragma once

#include <cstddef>
#include <memory>

// Value containers of the filter language. They are plain records that a
// schema reaches through member pointers; the owned storage frees itself
// when a record goes away, and the vt_ functions below are the only ones
// that change it.

enum value_type {
    integer32_type = 0,
    integer64_type = 1,
    string_type = 2,
    string_set_type = 3,
};

// One owned, NUL-terminated byte string; a null str means no value.
struct value_type_string {
    std::unique_ptr<char[]> str;
};

// A growable array of owned byte strings in insertion order. capacity is the
// number of slots; a set without slots must be initialised before an insert.
struct value_type_string_set {
    std::unique_ptr<std::unique_ptr<char[]>[]> set;
    size_t used = 0;
    size_t capacity = 0;
};

int vt_string_init(value_type_string* s);
// 0, or -1 when out of memory with the old value kept.
int vt_string_assign(value_type_string* s, const char* text);
int vt_string_copy(value_type_string* dst, const value_type_string* src);
void vt_string_destroy(value_type_string* s);

// n slots, 4 when n is 0; -1 when they cannot be allocated (the set then has none).
int vt_string_set_init(value_type_string_set* set, size_t n);
// Appends a copy (duplicates kept), doubling the slots when full; -1 with the
// set unchanged when out of memory or when the set has no slots.
int vt_string_set_insert(value_type_string_set* set, const char* text);
// Drops the first item equal byte for byte and moves the last item into its
// slot; 0 whether or not one was found.
int vt_string_set_remove(value_type_string_set* set, const char* text);
void vt_string_set_destroy(value_type_string_set* set);
int vt_string_set_copy(value_type_string_set* dst, const value_type_string_set* src);
