#pragma once

#include <string>

// driftvale-testclient request NAME ...: one request of the desktop client
// to a server, through Driftvale, with one JSON line of its outcome on
// standard output (see README.md). argv[0] is "request". Returns the exit
// status: 0 when the request succeeded, 1 when it failed, 2 for a bad
// command line or an unreadable secret file.
int RunRequestVerb(int argc, char* argv[]);

// The first line of a secret's file: secrets never go on a command line,
// where every user can read them. 0 (also for an empty path), or 2 after
// the reason on standard error.
int ReadSecret(const std::string& path, std::string& secret);
