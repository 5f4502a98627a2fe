// Random folder and path pairs for the refresh list of a status change: the
// list ends, each entry is the path or one of its folders, shorter than the
// one before, and for a path inside the folder every entry lies inside it.
//
// Input: the folder, a NUL byte, the path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "iconoverlay/lib/path-cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    if (nul == std::string::npos)
        return 0;
    std::string folder = input.substr(0, nul);
    const std::string path = input.substr(nul + 1);
    std::vector<std::string> list;
    GenRefreshList(path, folder, list);
    if (list.empty() || list.size() > path.size() + 1)
        std::abort();
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    const std::string root = folder + "/";
    const bool inside = path.compare(0, root.size(), root) == 0 && path.size() > root.size();
    size_t previous = std::string::npos;
    for (const std::string& entry : list) {
        const bool ancestor = path.compare(0, entry.size(), entry) == 0 &&
                              (path.size() == entry.size() || path[entry.size()] == '/');
        if (!ancestor || entry.size() >= previous)
            std::abort();
        if (inside && (entry.size() < root.size() || entry.compare(0, root.size(), root) != 0))
            std::abort();
        previous = entry.size();
    }
    return 0;
}
