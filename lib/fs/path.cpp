/*
 * Takes "/"-separated paths apart, puts them together and finds their parent or last name. All of
 * it works on the text alone, except ResolvePath, which asks realpath.
 */
#include "lib/fs/path.h"

#include <cstdlib>
#include <memory>

void SplitPath(const std::string& path, std::vector<std::string>& components)
{
    size_t pos = 0;
    while (pos < path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos)
            end = path.size();
        if (end > pos)
            components.push_back(path.substr(pos, end - pos));
        // Steps past the slash. After the last component pos becomes path.size() + 1, which ends
        // the loop.
        pos = end + 1;
    }
}

std::string CombinePath(const std::vector<std::string>& components)
{
    std::string joined;
    for (size_t i = 0; i < components.size(); ++i) {
        if (i > 0)
            joined += '/';
        joined += components[i];
    }
    return joined;
}

std::string NormalizePath(const std::string& path)
{
    std::vector<std::string> components;
    SplitPath(path, components);
    // SplitPath drops the empty piece before a leading "/", so whether the path was absolute must
    // be read from its text.
    if (path.empty() || path[0] != '/')
        return CombinePath(components);
    return "/" + CombinePath(components);
}

std::string ParentPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return path;
    return path.substr(slash + 1);
}

std::string ResolvePath(const std::string& path)
{
    // Given a null buffer, realpath allocates the result with malloc, so it has to go back through
    // free.
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    return resolved ? std::string(resolved.get()) : std::string();
}
