#pragma once

#include <string>
#include <vector>

#include "client/core/working-directory/working-directory.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// The daemon's working directory as a session path, relative to the sync
// folder.
inline std::string WorkingPath()
{
    return std::string("/") + kWorkingDirectoryName;
}

// Whether a name in the working folder is one of the workers' receive
// folders.
inline bool IsReceiveFolder(const std::string& name)
{
    return name.rfind("#QuilReceive", 0) == 0;
}

// What the working folder of sync_folder holds but its recycle bin and the
// workers' receive folders, and what those hold ("folder/name"): nothing
// once a daemon has stopped as asked.
inline std::vector<std::string> WorkingLeftovers(const std::string& sync_folder)
{
    const std::string working = sync_folder + WorkingPath();
    std::vector<std::string> left;
    for (const std::string& name : FolderNames(working)) {
        if (name == "#QuilRecycle")
            continue;
        if (!IsReceiveFolder(name)) {
            left.push_back(name);
            continue;
        }
        for (const std::string& inner : FolderNames(working + "/" + name))
            left.push_back(name + "/" + inner);
    }
    return left;
}

} // namespace dvtest
