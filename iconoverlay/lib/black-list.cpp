/*
 * Ties one C filter structure to the lifetime of an object and turns the library's results into 0,
 * -1 or a rule's code. The tests and the folder rule edits work on the rules in memory, so an edit
 * reaches the disk only when Write is called after it. The two free functions chain one filter's
 * tests.
 */
#include "iconoverlay/lib/black-list.h"

#include <strings.h>

namespace IconOverlay {

BlackList::BlackList()
{
    filter_init(&m_filter);
}

BlackList::~BlackList()
{
    filter_destroy(&m_filter);
}

int BlackList::Load(const std::string& path)
{
    // Released first, so that a second Load replaces the earlier file's rules instead of adding to
    // them.
    filter_destroy(&m_filter);
    if (filter_init(&m_filter) != 0)
        return -1;
    if (filter_read(&m_filter, path.c_str()) == 0)
        return 0;
    // A refused file leaves the filter released; it is made usable again,
    // empty.
    filter_init(&m_filter);
    return -1;
}

int BlackList::Write(const std::string& path) const
{
    return filter_write(&m_filter, path.c_str()) == 0 ? 0 : -1;
}

int BlackList::TestPath(const std::string& path, bool is_directory) const
{
    return filter_test_path(&m_filter, is_directory, path.c_str());
}

int BlackList::TestFileSize(uint64_t size) const
{
    return filter_test_file_size(&m_filter, size);
}

int BlackList::TestFullPathLength(uint64_t length) const
{
    return filter_test_full_path_size(&m_filter, length);
}

bool BlackList::IsFilteredFolderRule(const std::string& path) const
{
    const value_type_string_set& rules = m_filter.common.black_dir_prefix;
    for (size_t i = 0; i < rules.used; ++i) {
        // Whole paths are compared: the rule "/a" matches "/A" but not "/a/b".
        if (strcasecmp(rules.set[i].get(), path.c_str()) == 0)
            return true;
    }
    return false;
}

int BlackList::InsertFilteredFolderRule(const std::string& path)
{
    return vt_string_set_insert(&m_filter.common.black_dir_prefix, path.c_str()) == 0 ? 0 : -1;
}

int BlackList::RemoveFilteredFolderRule(const std::string& path)
{
    value_type_string_set& rules = m_filter.common.black_dir_prefix;
    for (size_t i = 0; i < rules.used; ++i) {
        if (strcasecmp(rules.set[i].get(), path.c_str()) == 0) {
            // The first entry with these very bytes is this one.
            const std::string stored = rules.set[i].get();
            // Removes by the stored spelling, since "/photos" may have matched a rule kept as
            // "/Photos".
            vt_string_set_remove(&rules, stored.c_str());
            // Stops after one rule, so a folder inserted twice is still filtered until a second
            // call.
            return 0;
        }
    }
    return -1;
}

int TestDirectoryFilter(const BlackList& list, const std::string& relative_path, const std::string& full_path)
{
    // The length is in bytes, not characters: "/é" in UTF-8 counts as 3.
    if (const int rc = list.TestFullPathLength(full_path.size()))
        return rc;
    return list.TestDirectoryPath(relative_path);
}

int TestFileFilter(const BlackList& list, const std::string& relative_path, const std::string& full_path,
                   uint64_t size)
{
    if (const int rc = list.TestFullPathLength(full_path.size()))
        return rc;
    if (const int rc = list.TestFilePath(relative_path))
        return rc;
    // Reached only when the length and path tests gave 0, so their codes win over the size's.
    return list.TestFileSize(size);
}

} // namespace IconOverlay
