#pragma once

#include <csignal>

class IPCListener;
class PunchDaemon;

// The accept loop of driftvale-connect: one connection at a time, one
// request each, handed to the daemon and answered; a "stop" ends the loop
// without a reply. A request must arrive whole within 5 s and within a
// 64 KiB budget, so a silent or endless client cannot hold the loop. Runs
// while running is not 0, looking at it at least every listener time-out.
void ServeControl(IPCListener& listener, PunchDaemon& daemon, const volatile sig_atomic_t& running);
