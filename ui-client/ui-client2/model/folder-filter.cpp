/*
 * Edits the excluded folder prefixes of a filter file by reading it into a Filter, changing the
 * set in memory and writing it back. ChangeExcludedFolders owns the Filter's lifetime, so Apply
 * may return early at any failure.
 */
#include "ui-client/ui-client2/model/folder-filter.h"

#include <cstring>

#include "filter/dv-filter.h"
#include "lib/log/logger.h"

namespace {

const char* const kMsgMgrLog = "msg_mgr_debug";

// Compares whole strings, case included: a listed "/a" does not count as a match for "/a/b".
bool Listed(const value_type_string_set& set, const std::string& text)
{
    for (size_t i = 0; i < set.used; ++i)
        if (std::strcmp(set.set[i].get(), text.c_str()) == 0)
            return true;
    return false;
}

int Apply(Filter& filter, const std::string& path, bool exclude, const std::vector<std::string>& folders)
{
    if (filter_read(&filter, path.c_str()) != 0) {
        LOG_ERROR(kMsgMgrLog, "Fail to read filter file %s", path.c_str());
        return -1;
    }
    // A reference, so the edits land in the filter that filter_write saves.
    value_type_string_set& prefixes = filter.common.black_dir_prefix;
    for (const std::string& folder : folders) {
        if (!exclude) {
            // A file written before duplicates were refused may hold several.
            while (Listed(prefixes, folder))
                vt_string_set_remove(&prefixes, folder.c_str());
        } else if (!Listed(prefixes, folder) && vt_string_set_insert(&prefixes, folder.c_str()) != 0) {
            LOG_ERROR(kMsgMgrLog, "Fail to insert / remove black_dir_prefix ");
            return -1;
        }
    }
    if (filter_write(&filter, path.c_str()) != 0) {
        LOG_ERROR(kMsgMgrLog, "Fail to write filter file %s", path.c_str());
        return -1;
    }
    return 0;
}

} // namespace

int ChangeExcludedFolders(const std::string& path, bool exclude, const std::vector<std::string>& folders)
{
    Filter filter;
    if (filter_init(&filter) != 0) {
        LOG_ERROR(kMsgMgrLog, "Init filter failed");
        return -1;
    }
    // The result is kept so that filter_destroy runs after success and failure alike.
    const int r = Apply(filter, path, exclude, folders);
    filter_destroy(&filter);
    return r;
}
