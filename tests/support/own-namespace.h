#pragma once

#include <sched.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "tests/support/temp-dir.h"

namespace dvtest {

// Moves the process into new namespaces of the given kinds (CLONE_NEWNS,
// CLONE_NEWNET); without the right to make them, a user namespace of its
// own, mapping the caller's ids onto themselves, grants it. Must run before
// the process has a second thread. False where neither is allowed.
inline bool UnshareOwn(int kinds)
{
    if (unshare(kinds) == 0)
        return true;
    const std::string uid = std::to_string(getuid());
    const std::string gid = std::to_string(getgid());
    if (unshare(CLONE_NEWUSER | kinds) != 0)
        return false;
    try {
        WriteFile("/proc/self/setgroups", "deny");
        WriteFile("/proc/self/uid_map", uid + " " + uid + " 1");
        WriteFile("/proc/self/gid_map", gid + " " + gid + " 1");
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

} // namespace dvtest
