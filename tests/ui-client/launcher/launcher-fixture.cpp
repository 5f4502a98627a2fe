/*
 * Turns a folder tree into one text, its entries sorted by path in a map, so that two snapshots
 * compare as strings whatever order the walk took.
 */
#include "tests/ui-client/launcher/launcher-fixture.h"

#include <ftw.h>

namespace dvtest {

namespace {

// nftw hands its callback no user data, so TreeSnapshot() passes the map and the prefix length
// through these.
std::map<std::string, std::string>* g_tree = nullptr;
size_t g_prefix = 0;

int Visit(const char* path, const struct stat* st, int, FTW*)
{
    std::string line = std::to_string(st->st_mode) + " " + std::to_string(st->st_size) + " " +
                       std::to_string(st->st_mtim.tv_sec) + "." + std::to_string(st->st_mtim.tv_nsec);
    if (S_ISREG(st->st_mode))
        line += " " + ReadFile(path);
    (*g_tree)[std::string(path).substr(g_prefix)] = line;
    return 0;
}

} // namespace

std::string TreeSnapshot(const std::string& root)
{
    std::map<std::string, std::string> tree;
    g_tree = &tree;
    g_prefix = root.size();
    // FTW_PHYS reports links themselves and does not follow them.
    nftw(root.c_str(), Visit, 16, FTW_PHYS);
    std::string text;
    for (const auto& [path, line] : tree)
        text += path + ": " + line + "\n";
    return text;
}

} // namespace dvtest
