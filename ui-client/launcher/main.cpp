/*
 * Passes the process arguments to LauncherMain and returns its result as the exit status.
 */
#include "ui-client/launcher/launcher.h"

int main(int argc, char** argv)
{
    return LauncherMain(argc, argv);
}
