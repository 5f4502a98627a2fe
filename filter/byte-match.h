#pragma once

#include <string_view>

#include "filter/value-type.h"

// Comparisons of the rule tests: bytes, with ASCII letters folded and every
// other byte (UTF-8 included) compared exactly, whatever the locale says.

inline unsigned char FoldAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

bool EqualsFolded(std::string_view a, std::string_view b);
bool StartsWithFolded(std::string_view text, std::string_view prefix);
bool EndsWithFolded(std::string_view text, std::string_view suffix);

// The text after the last "." of a file name, empty when there is none or
// when that point begins the name (".profile" has no extension).
std::string_view FileExtension(std::string_view name);

// True when an item of the set equals the extension or is "*".
bool ExtensionListed(const value_type_string_set& set, std::string_view extension);
