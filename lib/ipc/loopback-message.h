#pragma once

#include "libquilcat/lib/io/unique-fd.h"
#include "protocol/pobject.h"

// How a message to a listener on 127.0.0.1 ended.
enum class LoopbackSend {
    Sent,
    NotConnected, // nothing took the connection within the time-out
    NotOurs,      // the port is held by another user's socket
    NotSent,      // the connection failed before the message was written
};

// Sends one PObject over a new connection to 127.0.0.1:port, to a listener of
// our own user only. A listener checks us the same way, which it can do only
// while our socket is open, so the connection stays open after the message
// until the listener closes its end (which also tells us it read the
// message) or a few seconds pass. The connect waits a few seconds at most
// too.
LoopbackSend SendLoopbackMessage(int port, const PObject& message);

// The connect and listener check of SendLoopbackMessage alone: Sent with
// the connected descriptor in fd, NotConnected or NotOurs (after the
// WARNING of PeerCheck) with fd closed.
LoopbackSend ConnectOwnLoopback(int port, DriftvaleApplication::UniqueFd& fd);
