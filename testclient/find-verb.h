#pragma once

// driftvale-testclient find INPUT ...: the connection finder's search for a
// path to the server the user typed, with one JSON line of what it found on
// standard output (see README.md). argv[0] is "find". Returns the exit
// status: 0 when a path was found, 1 when none was, 2 for a bad command
// line or an unreadable secret file.
int RunFindVerb(int argc, char* argv[]);
