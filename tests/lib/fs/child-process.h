#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace fstest {

// Runs fn in a forked child and returns the text it produced, so that a
// test can change process-wide state (limits, user, mounts) for one case
// only. A child that dies gives "child failed".
std::string RunInChild(const std::function<std::string()>& fn);
// The same after the child has dropped to uid and gid nobody: we run as
// root, whom modes do not stop.
std::string RunAsNobody(const std::function<std::string()>& fn);
// The same with files limited to max_bytes (writes past it fail with EFBIG).
std::string RunWithFileLimit(off_t max_bytes, const std::function<std::string()>& fn);

// Names in a folder, "." and ".." left out, sorted.
std::string ListFolder(const std::string& dir);

} // namespace fstest
