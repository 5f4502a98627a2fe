#pragma once

#include <cstddef>
#include <string>

#include "lib/channel/channel.h"
#include "protocol/pobject.h"
#include "protocol/pstream.h"

// The connecting end of the local exchanges, and the owner's end of an
// accepted one: a channel that carries one PObject request and at most one
// PObject reply. Belongs to the thread that made it; only the abort flag is
// set from elsewhere.
class IPCSender {
public:
    IPCSender();
    // Closes the channel as close() does.
    virtual ~IPCSender();
    IPCSender(const IPCSender&) = delete;
    IPCSender& operator=(const IPCSender&) = delete;

    // Sends msg; without need_response 0, else the result of recv(response).
    // -1 when the send fails.
    virtual int send(const PObject& msg, bool need_response, PObject& response);
    // Writes one PObject and flushes: 0, or -1 on any failure.
    virtual int send(const PObject& msg);
    // Reads one PObject: 0 or -1.
    virtual int recv(PObject& msg);

    // To the Unix socket at path: 0 or -1.
    int connect(const std::string& path);
    // To 127.0.0.1 at port: 0 or -1.
    int connect(int port);
    // To 127.0.0.1 at port, only when the listener there is of our own
    // user: 0; -1 when nothing takes the connection; -2 for another user's
    // listener, after PeerCheck's WARNING.
    int connectOwn(int port);
    // Adopts a connected descriptor, such as one from IPCListener::accept;
    // the sender owns it from then on, also when this fails. 0 or -1.
    int assign(int fd);
    // After a message sent on a TCP connection of our own making, with
    // nothing received since, first waits a moment for the listener to end
    // the exchange: it checks who we are in the kernel's socket table, which
    // no longer names the user of a closed socket. After close() the sender
    // can connect again.
    void close();
    // A blocked send or receive gives up once *flag is non-zero.
    void setAbortFlag(int* flag);
    // The budget of every later recv (PStream::SetRecvLimits); PStream's
    // defaults to begin with.
    void setRecvLimits(size_t max_values, size_t max_bytes);
    // Seconds one message may take to arrive or leave in all (60 to begin
    // with); only bulk progress restarts the wait.
    void setTimeout(unsigned seconds);

private:
    // The result of an Open, as 0 or -1; tcp_out for a TCP connection we made.
    int Opened(int result, bool tcp_out);

    Channel c;
    // We connected over TCP to a listener that looks us up by our socket.
    bool m_tcp_out = false;
    // A message went out on such a connection and nothing has come back.
    bool m_await_check = false;
    size_t m_max_values = PStream::kDefaultMaxRecvValues;
    size_t m_max_bytes = PStream::kDefaultMaxRecvBytes;
};
