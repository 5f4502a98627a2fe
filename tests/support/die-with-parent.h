#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace dvtest {

// Called in a forked child before it execs a helper server (Xvfb, openbox,
// trayer): the helper ends with the test process even when the test dies
// without running its destructors, so that no orphan keeps the test's output
// open and holds the test runner until its time-out.
inline void DieWithParent(pid_t parent)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(127);
}

} // namespace dvtest
