#pragma once

#include <csignal>

class DriftvaleApp;
class IPCListener;

// How long a connected peer has to deliver its whole request: a local
// client writes it at once, so one that says nothing (or trickles) is cut
// off instead of holding every other command and the shutdown.
constexpr unsigned kCommandRequestDeadline = 3;

// Serves the desktop client's commands one connection at a time while
// running is not 0: one request in, handed to the command thread, its reply
// out, the connection closed. Returns after a "stop", whose connection is
// closed without a reply, or once running is cleared (checked at least
// every wait of the listener). A request must arrive whole within
// kCommandRequestDeadline; its read also ends once *stop_flag is non-zero,
// the flag the stop signals raise beside clearing running.
void ServeCommands(IPCListener& listener, DriftvaleApp& app, const volatile sig_atomic_t& running,
                   int* stop_flag);
