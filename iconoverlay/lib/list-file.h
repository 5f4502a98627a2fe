#pragma once

#include <string>
#include <vector>

// The list file of a copy into a sync folder: the target folder on the
// first line, then one source path per line, each line ended by a line
// feed and nothing escaped, which is what the desktop client reads. A path
// holding a line feed cannot be carried: it would read as two paths.
namespace IconOverlay {

bool CanCarryInListFile(const std::string& path);

// Creates "<folder>/quildfvl_XXXXXX" (0600) with the lines: 0 with its path,
// or -1 with nothing left behind when a line cannot be carried or the file
// cannot be written whole.
int WriteListFile(const std::string& folder, const std::string& target, const std::vector<std::string>& files,
                  std::string& path);

} // namespace IconOverlay
