#pragma once

#include <string>
#include <vector>

// Adds the folders to (exclude) or removes them from (!exclude) the folder
// prefixes that the session's black list at path leaves out
// ("black_dir_prefix" of its common section). A folder already listed is
// not listed twice, so one removal always takes it out again. The file is
// rewritten atomically once every folder is applied, and not at all on a
// failure: 0, or -1 after an ERROR (the file cannot be read or written).
int ChangeExcludedFolders(const std::string& path, bool exclude, const std::vector<std::string>& folders);
