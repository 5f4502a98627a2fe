/*
 * Empties messages together with the files their binary members name, and merges maps so that the
 * first one's values win. A file is removed only when LiesUnder finds its path below the prefix;
 * that check compares text alone, and an empty prefix matches nothing.
 */
#include "client/core/pobject-helper/pobject-helper.h"

#include <algorithm>
#include <string>
#include <utility>

#include "lib/fs/fs.h"

void PObjectHelper::ClearPObject(PObject& message, const ustring& prefix)
{
    const PObject& held = message;
    for (const char* member : {"file", "mac_attribute"}) {
        const PObject& data = held[member]["data"];
        if (data.isBinary() && LiesUnder(prefix, data.asBinary().path))
            FSRemove(data.asBinary().path);
    }
    // Comes last, since the paths to remove are read from the message itself.
    message.clear();
}

PObject PObjectHelper::MergeIfNotExist(const PObject& a, const PObject& b)
{
    return MergeIfNotExist(PObject(a), b);
}

PObject PObjectHelper::MergeIfNotExist(PObject&& a, const PObject& b)
{
    PObject merged = std::move(a);
    if (!b.isMap())
        return merged;
    // With a {x:1} and b {x:2, y:3} the result is {x:1, y:3}.
    for (const auto& [key, value] : b.asMap())
        if (!merged.hasMember(key))
            merged[key] = value;
    return merged;
}

PObject PObjectHelper::MergeIfNotExist(PObject&& a, PObject&& b)
{
    PObject merged = std::move(a);
    if (!b.isMap())
        return merged;
    for (auto& [key, value] : b.asMap())
        if (!merged.hasMember(key))
            merged[key] = std::move(value);
    return merged;
}

bool PObjectHelper::LiesUnder(const ustring& dir, const ustring& path)
{
    if (dir.empty())
        return false;
    std::string prefix(dir.view());
    // The closing slash keeps "/a/b" from matching "/a/bc".
    if (prefix.back() != '/')
        prefix += '/';
    const std::string_view p = path.view();
    if (p.size() <= prefix.size() || p.compare(0, prefix.size(), prefix) != 0)
        return false;
    size_t start = prefix.size();
    while (start <= p.size()) {
        const size_t end = std::min(p.find('/', start), p.size());
        const std::string_view name = p.substr(start, end - start);
        // "/a/b/../c" begins with "/a/b/" yet leads out of it, so such components are refused
        // wherever they stand below dir.
        if (name == "." || name == "..")
            return false;
        start = end + 1;
    }
    return true;
}
