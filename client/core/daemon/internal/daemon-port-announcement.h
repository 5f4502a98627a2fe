#pragma once

// Tells the desktop client, listening on 127.0.0.1 at ui_port, the port of
// the daemon's command listener: one {"daemon_port": n} on a connection of
// its own. Sent only to a listener of the daemon's own user, and known to
// have arrived: the listener has read it and closed. 0, or -1 after the
// ERROR or WARNING that says why.
int AnnounceDaemonPort(int ui_port, int daemon_port);
