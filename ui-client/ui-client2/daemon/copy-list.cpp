/*
 * Splits the text of a copy list into a destination and sources and checks it on the way.
 * ParseCopyList walks the bytes line by line and passes each line it would keep to IsPathLine,
 * which leaves the encoding to IsUtf8. One bad line fails the whole list through Fail, so a caller
 * gets no partial result.
 */
#include "ui-client/ui-client2/daemon/copy-list.h"

#include <cstddef>

namespace {

// Well-formed UTF-8: no stray continuation, overlong form, surrogate or
// code point past U+10FFFF.
bool IsUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        unsigned long code = 0;
        // The lead byte ranges leave out 0xc0 and 0xc1, which could start only overlong forms, and
        // 0xf5 upwards, which would lie past U+10FFFF.
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
            code = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            code = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            // Each continuation byte adds six bits: e2 82 ac starts as 0x2, becomes 0x82 and ends
            // as 0x20ac.
            code = (code << 6) | (next & 0x3f);
        }
        // Two-byte forms need no test here, as a lead of at least 0xc2 already gives 0x80 or more.
        if ((extra == 2 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) ||
            (extra == 3 && (code < 0x10000 || code > 0x10ffff)))
            return false;
        i += extra + 1;
    }
    return true;
}

bool IsPathLine(const std::string& line)
{
    if (line.empty() || line[0] != '/')
        return false;
    for (const char c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
    return IsUtf8(line);
}

CopyListResult Fail(CopyListResult result, std::string& destination, std::vector<std::string>& sources)
{
    destination.clear();
    sources.clear();
    return result;
}

} // namespace

CopyListResult ParseCopyList(const std::string& bytes, std::string& destination,
                             std::vector<std::string>& sources)
{
    destination.clear();
    sources.clear();
    if (bytes.empty())
        return CopyListResult::Empty;
    bool first = true;
    for (size_t at = 0; at < bytes.size();) {
        const size_t end = bytes.find('\n', at);
        // The last line may lack its line feed: "/a\n/b" yields "/a" and "/b", and so does
        // "/a\n/b\n".
        const std::string line = bytes.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? bytes.size() : end + 1;
        // An empty first line is not skipped: "\n/a" ends as NoDestination.
        if (first) {
            if (!IsPathLine(line))
                return Fail(CopyListResult::NoDestination, destination, sources);
            destination = line;
            first = false;
        } else if (!line.empty()) {
            if (!IsPathLine(line))
                return Fail(CopyListResult::NotAPath, destination, sources);
            sources.push_back(line);
        }
    }
    return sources.empty() ? Fail(CopyListResult::NoSource, destination, sources) : CopyListResult::Ok;
}
