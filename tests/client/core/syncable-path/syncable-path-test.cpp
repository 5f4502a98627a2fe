// The one test of a session path before it is joined to the sync folder.

#include <string>

#include <gtest/gtest.h>

#include "client/core/syncable-path/syncable-path.h"

namespace {

TEST(SyncablePathTest, OnlyCanonicalPathsOutsideTheWorkingDirectoryPass)
{
    // The paths are std::string because one holds a zero byte: built with its length of 4 it keeps
    // all of "/a\0b", whereas a bare literal would end at "/a", which passes. The working
    // directory's name fails at the root in either letter case shown, but passes in a subfolder or
    // with a suffix.
    const struct {
        std::string path;
        bool ok;
    } cases[] = {
        {"/", true},
        {"/a", true},
        {"/docs/a.txt", true},
        {"/.QuillmarWorkingDirectory.txt", true},
        {"/docs/.QuillmarWorkingDirectory", true},
        {"/..a", true},
        {"", false},
        {"a", false},
        {"docs/a.txt", false},
        {"/docs/", false},
        {"//a", false},
        {"/a//b", false},
        {"/.", false},
        {"/./a", false},
        {"/..", false},
        {"/a/../b", false},
        {std::string("/a\0b", 4), false},
        {"/.QuillmarWorkingDirectory", false},
        {"/.QuillmarWorkingDirectory/#QuilRecycle/x", false},
        {"/.QUILLMARWORKINGDIRECTORY/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSyncablePath(ustring(c.path)), c.ok) << '"' << c.path << '"';
}

} // namespace
