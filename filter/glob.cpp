#include "filter/glob.h"

#include "filter/byte-match.h"

int filter_glob(const char* name, const char* pattern)
{
    if (!name || !pattern)
        return -1;
    return glob_match(name, pattern) ? 0 : -1;
}

bool glob_match(std::string_view name, std::string_view pattern)
{
    const size_t last_star = pattern.rfind('*');
    if (last_star == std::string_view::npos)
        return EqualsFolded(name, pattern);
    // The text after the last star can only match the end of the name; the
    // rest of the pattern then ends with a star that takes whatever remains.
    const std::string_view tail = pattern.substr(last_star + 1);
    if (!EndsWithFolded(name, tail))
        return false;
    name.remove_suffix(tail.size());
    pattern = pattern.substr(0, last_star + 1);

    // After a mismatch only the latest star is widened: an earlier star could
    // only cover what the latest one covers already, so nothing is tried twice.
    size_t n = 0;
    size_t p = 0;
    size_t after_star = std::string_view::npos;
    size_t star_end = 0;
    for (;;) {
        if (pattern[p] == '*') {
            if (p + 1 == pattern.size())
                return true;
            after_star = ++p;
            star_end = n;
            continue;
        }
        if (n < name.size() && FoldAscii(static_cast<unsigned char>(pattern[p])) ==
                                   FoldAscii(static_cast<unsigned char>(name[n]))) {
            ++p;
            ++n;
            continue;
        }
        if (after_star == std::string_view::npos)
            return false;
        // The latest star takes more bytes, up to the next place where the
        // text after it can begin.
        const unsigned char next = FoldAscii(static_cast<unsigned char>(pattern[after_star]));
        do {
            ++star_end;
        } while (star_end < name.size() && FoldAscii(static_cast<unsigned char>(name[star_end])) != next);
        if (star_end >= name.size())
            return false;
        p = after_star;
        n = star_end;
    }
}
