/*
 * Tests and cuts path text without copying it. The pieces handed back are views, valid no longer
 * than the caller's string. BaseName runs its folder part through NextComponent to check lengths,
 * and neither demands the spelling that IsCanonicalPath tests for.
 */
#include "client/eventpool/path-split.h"

namespace eventpool {

bool IsCanonicalPath(std::string_view path)
{
    if (path.empty() || path.front() != '/')
        return false;
    if (path.size() == 1)
        return true;
    if (path.find('\0') != std::string_view::npos)
        return false;
    for (std::string_view rest = path.substr(1);;) {
        const size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (slash == std::string_view::npos)
            return true;
        // After a closing slash the rest is empty, so "/a/" fails in the next round.
        rest.remove_prefix(slash + 1);
    }
}

bool NextComponent(std::string_view& rest, std::string_view& component)
{
    const size_t start = rest.find_first_not_of('/');
    if (start == std::string_view::npos) {
        rest = std::string_view();
        return false;
    }
    rest.remove_prefix(start);
    const size_t end = rest.find('/');
    component = rest.substr(0, end);
    // The slash stays in rest for the next call to skip: "/a//b" gives "a" and leaves "//b", then
    // gives "b" and leaves nothing.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return true;
}

int BaseName(std::string_view path, std::string_view& dir, std::string_view& base)
{
    if (path.empty() || path.size() > kMaxPathBytes || path.back() == '/')
        return -1;
    const size_t slash = path.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.size() > kMaxNameBytes)
        return -1;
    std::string_view rest = folder;
    std::string_view component;
    while (NextComponent(rest, component)) {
        if (component.size() > kMaxNameBytes)
            return -1;
    }
    // Written only after every check, so a refused path leaves both outputs untouched.
    dir = folder;
    base = name;
    return 0;
}

} // namespace eventpool
