#pragma once

#include <map>

#include "ustring/ustring.h"

// A map of keys to values kept in a text file of key=value lines, such as
// "client.conf" and the log level file. Keys are ordered byte-wise.
//
// The reader is strict: one line it cannot parse makes read() drop every
// pair, so a caller that gets -1 has no configuration at all rather than a
// part of one.
class Config {
public:
    enum ParseResult { OK = 0, EMPTY = 1, INVALID = 2 };

    using Store = std::map<ustring, ustring>;
    using iterator = Store::iterator;
    using const_iterator = Store::const_iterator;

    Config() = default;
    // Reads path as read() does; a failure leaves the map empty.
    explicit Config(const ustring& path);

    // Adds the pairs of the file, a later line replacing an earlier value.
    // 0; -1 for an empty path or a file that cannot be opened (the map is
    // then unchanged) and for a syntax error (the map is then emptied).
    int read(const ustring& path);
    // Replaces the file at path with the pairs of the map, through a temporary
    // file in the same folder, so a reader sees the old file or the new one.
    // One line per pair in key order, each value quoted (key="value").
    // 0; -1 when a pair cannot be written in the format read() accepts (the
    // file is then left as it was) or the file system fails.
    int write(const ustring& path) const;

    // An absent key is added with an empty value.
    ustring& operator[](const ustring& key);
    // The value as a decimal integer with an optional sign, read up to the
    // first other byte; 0 when it does not start with a number. Looks the key
    // up as operator[] does.
    int get_int(const ustring& key);
    // Whether the value is "true" or "yes" (in any case) or a non-zero
    // integer. Looks the key up as operator[] does.
    bool get_bool(const ustring& key);
    // Removes the key; the number of pairs removed (0 or 1).
    int unset(const ustring& key);

    iterator begin() { return store.begin(); }
    iterator end() { return store.end(); }
    const_iterator begin() const { return store.begin(); }
    const_iterator end() const { return store.end(); }

    // Parses one line (NUL-terminated, newline included when present); key
    // and value are set only for OK.
    static ParseResult parse(const char* line, ustring& key, ustring& value);

    static bool is_key_char(unsigned char c);
    static bool is_value_char(unsigned char c);
    static bool is_space(unsigned char c);

private:
    Store store;
};
