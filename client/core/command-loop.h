#pragma once

#include <csignal>

class DriftvaleApp;
class IPCListener;

// Serves the desktop client's commands one connection at a time while
// running is not 0: one request in, handed to the command thread, its reply
// out, the connection closed. Returns after a "stop", whose connection is
// closed without a reply, or once running is cleared (checked at least
// every wait of the listener).
void ServeCommands(IPCListener& listener, DriftvaleApp& app, const volatile sig_atomic_t& running);
