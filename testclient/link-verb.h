#pragma once

// driftvale-testclient link ...: what the desktop client's set-up wizard does
// to link a server, for scripts and the scenario tests: the path test, the
// log-in, the share's look-up and the package query, then the connection
// (linked, with its session token and pinned certificate, never the
// account password) and one sync task stored in the install root's
// "sys.sqlite", where driftvale-ui finds them at its start. One JSON line
// out (see README.md). argv[0] is "link". Returns the exit status: 0 when
// both were stored, 1 when a step failed, 2 for a bad command line or an
// unreadable secret file.
int RunLinkVerb(int argc, char* argv[]);
