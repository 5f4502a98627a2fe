#pragma once

// The whole life of driftvale-daemon: arguments, settings, logging, signals,
// pid file, the command listener with its announcement, the accept loop and
// the shutdown. argv[1] names "client.conf"; a second argument is ignored.
// -1 for more than two arguments or when logging cannot start, else 0.
int DaemonMain(int argc, char* argv[]);
