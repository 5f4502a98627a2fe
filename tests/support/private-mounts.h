#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "tests/support/temp-dir.h"

namespace dvtest {

// Gives the process its own copy of the mounts, so that what a test mounts
// never shows outside; without the right to make one, a user namespace of
// its own grants it. Must run before the process has a second thread.
// False where neither is allowed.
inline bool EnterPrivateMounts()
{
    if (unshare(CLONE_NEWNS) != 0) {
        const std::string uid = std::to_string(getuid());
        const std::string gid = std::to_string(getgid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        try {
            WriteFile("/proc/self/setgroups", "deny");
            WriteFile("/proc/self/uid_map", uid + " " + uid + " 1");
            WriteFile("/proc/self/gid_map", gid + " " + gid + " 1");
        } catch (const std::runtime_error&) {
            return false;
        }
    }
    return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

} // namespace dvtest
