#pragma once

#include <string>

#include "client/core/working-directory/working-directory.h"

namespace dvtest {

// The daemon's working directory as a session path, relative to the sync
// folder.
inline std::string WorkingPath()
{
    return std::string("/") + kWorkingDirectoryName;
}

} // namespace dvtest
