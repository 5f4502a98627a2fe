// Plays driftvale-ui for the launcher's tests: a compiled program, since a
// script's /proc/<pid>/exe is its interpreter. Installed as
// Driftvale.app/bin/driftvale-ui, it writes "ui.pid" two folders above its
// own as the desktop client does, appends its pid to "client-starts"
// beside it, ignores SIGTERM when DV_IGNORE_SIGTERM is set, and lives for
// the seconds of its first argument (default 30).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    char exe[4096] = {};
    if (readlink("/proc/self/exe", exe, sizeof(exe) - 1) <= 0)
        return 1;
    std::string root = exe;
    for (int i = 0; i < 3; ++i)
        root = root.substr(0, root.rfind('/'));
    if (getenv("DV_IGNORE_SIGTERM") != nullptr)
        signal(SIGTERM, SIG_IGN);
    if (FILE* f = fopen((root + "/ui.pid").c_str(), "w")) {
        fprintf(f, "pid=\"%d\"\n", getpid());
        fclose(f);
    }
    if (FILE* f = fopen((root + "/client-starts").c_str(), "a")) {
        fprintf(f, "%d\n", getpid());
        fclose(f);
    }
    sleep(argc > 1 ? unsigned(atoi(argv[1])) : 30u);
    return 0;
}
