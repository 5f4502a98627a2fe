/*
 * Judges one path against two sets of rules: the process-wide system list, and the lists a session
 * brings in its context. Tests run in a fixed order and stop at the first refusal, so a path that
 * breaks several rules reports only the earliest. Length is measured on the full local path, while
 * the list rules see the path relative to the sync folder.
 */
#include "client/core/filters/filter-helper.h"

#include "filter/dv-filter.h"
#include "lib/filterlist/black-list2.h"
#include "lib/filterlist/profile-set.h"
#include "lib/filterlist/white-list-cpp.h"
#include "lib/log/logger.h"
#include "lib/policy/policy.h"

namespace {

const ustring kComp("worker_debug");

// Serves both BlackList2 and ProfileSet, which offer the same three tests. Length comes first, so
// an overlong path yields the length code even when a rule would also match.
template <typename List>
int TestPath(List& list, const ustring& path, uint64_t full_path_length, bool is_dir)
{
    const int ret = list.TestFullPathSize(full_path_length);
    if (ret != 0)
        return ret;
    return is_dir ? list.TestDirectoryPath(path) : list.TestFilePath(path);
}

} // namespace

// Spells out the steps of TestPath because the working-folder test has to sit between the length
// and the path rules.
int FilterHelper::TestSystemFilter(FilterContext& context)
{
    BlackList2& system = BlackList2::getInstance();
    int ret = system.TestFullPathSize(context.full_path.length());
    if (ret != 0)
        return ret;
    if (!context.local_watch.empty()) {
        ret = IsValidNode(context.local_watch, context.full_path);
        if (ret != 0)
            return ret;
    }
    return context.is_dir ? system.TestDirectoryPath(context.path) : system.TestFilePath(context.path);
}

int FilterHelper::TestCommonFilter(FilterContext& context)
{
    const uint64_t length = context.full_path.length();
    const char* path = context.path.c_str();
    int ret = 0;
    // Directories skip the white list: a folder passes even if no file name inside it would be
    // allowed.
    if (context.is_dir) {
        if (context.black_list != nullptr &&
            (ret = TestDirectory(*context.black_list, context.path, length)) != 0) {
            LOG_DEBUG(kComp, "TestBlackListPath: Directory '%s'. (blocked: %d)", path, ret);
            return ret;
        }
        if (context.profile_set != nullptr &&
            (ret = TestDirectory(*context.profile_set, context.path, length)) != 0) {
            LOG_DEBUG(kComp, "TestServerBlackLists: Directory '%s'. (blocked: %d)", path, ret);
            return ret;
        }
        return 0;
    }
    if (context.white_list != nullptr && TestFile(*context.white_list, context.path) != 0) {
        LOG_DEBUG(kComp, "TestWhiteList: File '%s'. (blocked by white list)", path);
        // The white list only says yes or no, so its refusal gets a code here; the other lists'
        // codes pass through unchanged.
        return FILTER_COMMON_EXT;
    }
    if (context.black_list != nullptr && (ret = TestFile(*context.black_list, context.path, length)) != 0) {
        LOG_DEBUG(kComp, "TestBlackListPath: File '%s'. (blocked: %d)", path, ret);
        return ret;
    }
    if (context.profile_set != nullptr && (ret = TestFile(*context.profile_set, context.path, length)) != 0) {
        LOG_DEBUG(kComp, "TestServerBlackLists: File '%s'. (blocked: %d)", path, ret);
        return ret;
    }
    return 0;
}

// Only the last component is tested: "/docs/a.txt" has its last slash at 5, so "a.txt" goes to the
// list.
int FilterHelper::TestFile(WhiteListCpp& list, const ustring& path)
{
    if (path.empty() || path == "/")
        return 0;
    const size_t slash = path.rfind('/');
    const ustring name = slash == ustring::npos ? path : path.substr(slash + 1);
    return list.Test(name) != 0 ? -1 : 0;
}

int FilterHelper::TestFile(BlackList2& list, const ustring& path, uint64_t full_path_length)
{
    return TestPath(list, path, full_path_length, false);
}

int FilterHelper::TestFile(ProfileSet& set, const ustring& path, uint64_t full_path_length)
{
    return TestPath(set, path, full_path_length, false);
}

int FilterHelper::TestDirectory(BlackList2& list, const ustring& path, uint64_t full_path_length)
{
    return TestPath(list, path, full_path_length, true);
}

int FilterHelper::TestDirectory(ProfileSet& set, const ustring& path, uint64_t full_path_length)
{
    return TestPath(set, path, full_path_length, true);
}

int FilterHelper::IsValidNode(const ustring& local_watch, const ustring& full_path)
{
    // The leading "::" selects the global function; without it the member would call itself. Its
    // true for a valid node becomes 0 here.
    if (::IsValidNode(local_watch, full_path))
        return 0;
    LOG_INFO(kComp, "'%s' is not a valid node", full_path.c_str());
    return FILTER_WORKING_FOLDER;
}
