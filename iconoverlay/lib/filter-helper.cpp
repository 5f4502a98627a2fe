/*
 * Finds a session's filter files under the home folder and runs an item through their lists.
 * LoadFilters comes first: the session and system lists must load or it stops with a code, while
 * profile lists may fail one by one. Both tests wrap their arguments in a lambda for TestAll,
 * which asks the lists in a fixed order.
 */
#include "iconoverlay/lib/filter-helper.h"

#include <dirent.h>

#include "lib/util/home-dir.h"

namespace IconOverlay {

namespace {

std::string Home()
{
    ustring home;
    if (GetCurrentUserHomePath(home) != 0)
        return {};
    return std::string(home.c_str(), home.length());
}

std::string SessionFolder(const std::string& home, uint64_t session_id)
{
    return home + "/.Driftvale/data/session/" + std::to_string(session_id);
}

} // namespace

std::string FilterHelper::GetSystemFilterPath(uint64_t /*session_id*/)
{
    const std::string home = Home();
    return home.empty() ? home : home + "/.Driftvale/Driftvale.app/conf/filter";
}

std::string FilterHelper::GetSessionFilterPath(uint64_t session_id)
{
    const std::string home = Home();
    return home.empty() ? home : SessionFolder(home, session_id) + "/conf/blacklist.filter";
}

std::vector<std::string> FilterHelper::GetProfileFilterPaths(uint64_t session_id)
{
    std::vector<std::string> paths;
    const std::string home = Home();
    if (home.empty())
        return paths;
    const std::string folder = SessionFolder(home, session_id) + "/db/profiles";
    // The pointer closes the directory on every way out, and a failed opendir leaves it null, for
    // which closedir is not called.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return paths;
    while (const dirent* entry = ::readdir(dir.get())) {
        // The entry's type is not looked at, so a subfolder is listed too; LoadFilters keeps only
        // the paths that load.
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            paths.push_back(folder + "/" + name);
    }
    return paths;
}

int FilterHelper::LoadFilters(uint64_t session_id)
{
    // Drops the profile lists of an earlier load, which the loop below would otherwise append to.
    Clear();
    const std::string session_path = GetSessionFilterPath(session_id);
    if (session_path.empty())
        return kNoSessionFilterPath;
    if (session_filter.Load(session_path) != 0)
        return kSessionFilterUnreadable;
    const std::string system_path = GetSystemFilterPath(session_id);
    if (system_path.empty())
        return kNoSystemFilterPath;
    if (system_filter.Load(system_path) != 0)
        return kSystemFilterUnreadable;
    for (const std::string& path : GetProfileFilterPaths(session_id)) {
        auto profile = std::make_unique<BlackList>();
        if (profile->Load(path) == 0)
            profile_filters.push_back(std::move(profile));
    }
    return 0;
}

// Asks system, session, then profiles, and stops at the first nonzero code. result names the list
// asked last, so it counts only when rc is nonzero: system 0 and session 5 give kSessionFiltered
// with 5 in rule_code, and no profile is asked.
template <typename Test>
int FilterHelper::TestAll(const Test& test, int* rule_code) const
{
    int rc = test(system_filter);
    int result = kSystemFiltered;
    if (rc == 0) {
        rc = test(session_filter);
        result = kSessionFiltered;
    }
    for (size_t i = 0; rc == 0 && i < profile_filters.size(); ++i) {
        rc = test(*profile_filters[i]);
        result = kProfileFiltered;
    }
    if (rule_code != nullptr)
        *rule_code = rc;
    return rc == 0 ? 0 : result;
}

int FilterHelper::TestFile(const std::string& relative_path, const std::string& full_path, uint64_t size,
                           int* rule_code) const
{
    return TestAll(
        [&](const BlackList& list) { return TestFileFilter(list, relative_path, full_path, size); },
        rule_code);
}

int FilterHelper::TestDirectory(const std::string& relative_path, const std::string& full_path,
                                int* rule_code) const
{
    return TestAll([&](const BlackList& list) { return TestDirectoryFilter(list, relative_path, full_path); },
                   rule_code);
}

} // namespace IconOverlay
