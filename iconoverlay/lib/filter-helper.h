#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "iconoverlay/lib/black-list.h"

namespace IconOverlay {

// All filters of one session, found under the home folder of
// GetCurrentUserHomePath: the application's system filter, the session's
// "blacklist.filter" and every profile file of the session. Local to one
// menu request or action on the main thread.
class FilterHelper {
public:
    // Results of the tests besides 0: which filter refused the item first.
    static constexpr int kSystemFiltered = -18;
    static constexpr int kSessionFiltered = -34;
    static constexpr int kProfileFiltered = -50;

    // Results of LoadFilters besides 0.
    static constexpr int kNoSessionFilterPath = -32;
    static constexpr int kSessionFilterUnreadable = -33;
    static constexpr int kNoSystemFilterPath = -16;
    static constexpr int kSystemFilterUnreadable = -17;

    // Loads every filter of the session; an unreadable profile is left out.
    int LoadFilters(uint64_t session_id);

    // 0, kSystemFiltered, kSessionFiltered or kProfileFiltered; rule_code,
    // when given, gets the refusing rule's own code (0 when none refused).
    int TestFile(const std::string& relative_path, const std::string& full_path, uint64_t size,
                 int* rule_code = nullptr) const;
    int TestDirectory(const std::string& relative_path, const std::string& full_path,
                      int* rule_code = nullptr) const;

    bool IsSessionFilterFolderRule(const std::string& relative_path) const
    {
        return session_filter.IsFilteredFolderRule(relative_path);
    }

    // Empty when the home folder is unknown; the id is not used.
    static std::string GetSystemFilterPath(uint64_t session_id);
    // Empty when the home folder is unknown.
    static std::string GetSessionFilterPath(uint64_t session_id);
    // In directory order; empty when the folder cannot be opened.
    static std::vector<std::string> GetProfileFilterPaths(uint64_t session_id);

    // Drops the profile filters.
    void Clear() { profile_filters.clear(); }

    size_t ProfileCount() const { return profile_filters.size(); }

private:
    template <typename Test>
    int TestAll(const Test& test, int* rule_code) const;

    BlackList system_filter;
    BlackList session_filter;
    std::vector<std::unique_ptr<BlackList>> profile_filters;
};

} // namespace IconOverlay
