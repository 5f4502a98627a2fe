/*
 * Compares byte strings with ASCII case folded, checking lengths before any byte is read. An empty
 * prefix or suffix matches every text.
 */
#include "filter/byte-match.h"

namespace {

// Has no bounds check: both pointers must have n bytes behind them.
bool SameFolded(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (FoldAscii(static_cast<unsigned char>(a[i])) != FoldAscii(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

} // namespace

bool EqualsFolded(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && SameFolded(a.data(), b.data(), a.size());
}

bool StartsWithFolded(std::string_view text, std::string_view prefix)
{
    return prefix.size() <= text.size() && SameFolded(text.data(), prefix.data(), prefix.size());
}

bool EndsWithFolded(std::string_view text, std::string_view suffix)
{
    // For "report.TMP" and ".tmp" the comparison starts at 10 - 4 = 6.
    return suffix.size() <= text.size() &&
           SameFolded(text.data() + (text.size() - suffix.size()), suffix.data(), suffix.size());
}

std::string_view FileExtension(std::string_view name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    // "a.tar.gz" gives "gz". For "name." the start equals the length, which substr allows, and the
    // result is empty.
    return name.substr(dot + 1);
}

// An item "*" also matches an empty extension.
bool ExtensionListed(const value_type_string_set& set, std::string_view extension)
{
    for (size_t i = 0; i < set.used; ++i) {
        const std::string_view item(set.set[i].get());
        if (item == "*" || EqualsFolded(item, extension))
            return true;
    }
    return false;
}
