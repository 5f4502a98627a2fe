#pragma once

// driftvale-testclient request NAME ...: one request of the desktop client
// to a server, through Driftvale, with one JSON line of its outcome on
// standard output (see README.md). argv[0] is "request". Returns the exit
// status: 0 when the request succeeded, 1 when it failed, 2 for a bad
// command line or an unreadable secret file.
int RunRequestVerb(int argc, char* argv[]);
