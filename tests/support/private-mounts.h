#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

#include "tests/support/own-namespace.h"

namespace dvtest {

// Gives the process its own copy of the mounts, so that what a test mounts
// never shows outside; without the right to make one, a user namespace of
// its own grants it. Must run before the process has a second thread.
// False where neither is allowed.
inline bool EnterPrivateMounts()
{
    if (!UnshareOwn(CLONE_NEWNS))
        return false;
    return mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

} // namespace dvtest
