#pragma once

// driftvale-testclient call FUNCTION ...: one of the desktop client's server
// calls (ui-client/ui-client2) on a connection given on the command line,
// with one JSON line of the client error code and the outputs on standard
// output (see README.md). argv[0] is "call". Returns the exit status: 0 when
// the call gave 0, 1 when it failed, 2 for a bad command line or an
// unreadable secret file.
int RunCallVerb(int argc, char* argv[]);
