#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "filter/value-type.h"

// The reader of the filter file language: an INI-like text checked against a
// schema, each value stored straight into the structure the schema describes.
// It keeps no state between calls and takes no locks.

struct schema_key {
    const char* name;
    int value_type; // a value_type (filter/value-type.h)
    // The value inside the section's structure.
    void* (*field)(void* section);
    // A number that takes no sign: a negative one is refused.
    bool is_unsigned;
};

struct schema_section {
    const char* name;
    // The section's structure inside the result.
    void* (*target)(void* result);
    int key_count;
    const schema_key* key_schema;
};

struct schema_parser {
    int32_t major;
    int32_t minor;
    int section_count;
    const schema_section* section_schema;
};

// The tables reach each field through a member pointer rather than its
// offset: the value records own their storage, so the structures are not
// standard-layout and offsetof would not be defined on them.
namespace schema_detail {

template <typename M>
struct member_of;
template <typename C, typename F>
struct member_of<F C::*> {
    using record = C;
    using field = F;
};

template <auto Member>
void* reach(void* base)
{
    using M = member_of<decltype(Member)>;
    return &(static_cast<typename M::record*>(base)->*Member);
}

template <typename F>
constexpr int value_type_of()
{
    if constexpr (std::is_same_v<F, int32_t>)
        return integer32_type;
    else if constexpr (std::is_same_v<F, int64_t> || std::is_same_v<F, uint64_t>)
        return integer64_type;
    else if constexpr (std::is_same_v<F, value_type_string>)
        return string_type;
    else {
        static_assert(std::is_same_v<F, value_type_string_set>, "no value type stores this field");
        return string_set_type;
    }
}

} // namespace schema_detail

// The key of a field, its value type given by the field's type.
template <auto Member>
constexpr schema_key schema_key_of(const char* name)
{
    using F = typename schema_detail::member_of<decltype(Member)>::field;
    return {name, schema_detail::value_type_of<F>(), &schema_detail::reach<Member>, std::is_unsigned_v<F>};
}

// A section entry over a constant key table.
template <auto Member, size_t N>
constexpr schema_section schema_section_of(const char* name, const schema_key (&keys)[N])
{
    return {name, &schema_detail::reach<Member>, static_cast<int>(N), keys};
}

template <size_t N>
constexpr schema_parser schema_parser_of(int32_t major, int32_t minor, const schema_section (&sections)[N])
{
    return {major, minor, static_cast<int>(N), sections};
}

enum parse_result {
    PARSE_DONE = 0,
    PARSE_PARTIAL = 1, // read whole, but with unknown keys
    PARSE_ERROR = 2,
};

// Parser errors; an error code is the negative of the value, and each name is
// also the text printed for it.
enum {
    NO_ERROR = 0,
    SECTION_MISSING_LEFT_BRACKET = 1,
    SECTION_MISSING_RIGHT_BRACKET = 2,
    SECTION_MISSING_SECTION = 3,
    SECTION_ILLEGAL_CHARACTER = 4,
    SECTION_TOO_LONG = 5,
    SECTION_UNDEFINED_SECTION = 6,
    KEY_MISSING_KEY = 7,
    KEY_ILLEGAL_CHARACTER = 8,
    KEY_TOO_LONG = 9,
    KEY_UNDEFINED_KEY = 10,
    VALUE_NUMERIC_MISSING_INTEGER_PART = 11,
    VALUE_NUMERIC_MISSING_FRACTIONAL_PART = 12,
    VALUE_NUMERIC_MISSING_VALUE = 13,
    VALUE_NUMERIC_ILLEGAL_SYNTAX = 14,
    VALUE_STRING_MISSING_LEFT_QUOTE = 15,
    VALUE_STRING_MISSING_RIGHT_QUOTE = 16,
    VALUE_STRING_ESCAPE_ILLEGAL_SEQUENCE = 17,
    VALUE_STRING_ESCAPE_ILLEGAL_HEX_VALUE = 18,
    VALUE_STRING_ESCAPE_ILLEGAL_OCT_VALUE = 19,
    VALUE_STRING_ILLEGAL_CHARACTER = 20,
    VALUE_STRING_EMPTY = 21,
    VALUE_SET_MISSING_SEPARATER = 22,
    VALUE_TOO_LONG = 23,
    LINE_NOT_ENDED = 24,
    LINE_NOT_EXPECTED = 25,
    INTERNAL_ERROR = 26,
    MAX_ERROR_CODE = 27,
};

// Reads the file at path against schema into result, which the caller has
// initialised and owns: strings are replaced, numbers overwritten, set items
// appended. Unknown keys are reported on standard output, the first error on
// standard error ("parser: NAME at line N"); values stored before an error
// stay. A file that cannot be opened or read gives PARSE_ERROR without a
// message. When error_code is given it receives the negative error code, or
// 0 when the text had no error.
int parse(const char* path, const schema_parser* schema, void* result, int* error_code = nullptr);

// The entry whose name equals name byte for byte, or null.
const schema_section* search_section_schema(const char* name, const schema_parser* schema);
const schema_key* search_key_schema(const char* name, const schema_section* section_schema);

// The name of a parser error code (negative), or "Unknown error".
const char* parser_error_text(int error_code);
