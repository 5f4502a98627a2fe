// Runs the upgrade for the HOME it is given. With DV_KILL_AT_POINT=n it
// kills itself with SIGKILL at the n-th named point (after a copy, batch,
// replacement, rename or removal); it prints how many points it passed.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "lib/client-updater/client-updater-core.h"
#include "lib/client-updater/updater-db.h"

namespace {

long g_kill_at = 0;
long g_points = 0;

void AtPoint(const char*)
{
    if (++g_points == g_kill_at)
        raise(SIGKILL);
}

} // namespace

int main()
{
    if (const char* at = std::getenv("DV_KILL_AT_POINT"))
        g_kill_at = std::strtol(at, nullptr, 10);
    SetUpdaterPointHook(AtPoint);
    const int rc = ClientUpdaterCore().Update();
    std::printf("points=%ld\n", g_points);
    return rc == 0 ? 0 : 1;
}
