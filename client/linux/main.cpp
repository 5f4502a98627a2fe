/*
 * Runs DaemonMain with the process arguments and returns its result.
 */
#include "client/core/daemon/daemon-main.h"

int main(int argc, char* argv[])
{
    return DaemonMain(argc, argv);
}
