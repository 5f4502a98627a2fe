/*
 * Delivers one message to a loopback port, but only after the owner of the listener there has been
 * checked. ConnectOwnLoopback connects and checks without writing anything, so another user's
 * listener never receives the message. SendLoopbackMessage then moves the descriptor from the
 * UniqueFd into a Channel, writes the message and waits for the peer before closing.
 */
#include "lib/ipc/loopback-message.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>

#include "lib/channel/channel.h"
#include "lib/ipc/peer-check.h"
#include "protocol/pstream.h"

namespace {

// A listener whose queue is full holds a connect this long at most.
constexpr int kConnectSeconds = 5;
// The listener reads the one message and closes at once.
constexpr uint32_t kCloseWaitSeconds = 5;

} // namespace

LoopbackSend ConnectOwnLoopback(int port, DriftvaleApplication::UniqueFd& fd)
{
    fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return LoopbackSend::NotConnected;
    // On Linux the send time-out also bounds connect, so it has to be set before that call.
    const timeval limit{kConnectSeconds, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        fd.reset();
        return LoopbackSend::NotConnected;
    }
    // Any account can listen on a loopback port.
    if (PeerCheck::RequireOwnListener(fd.get()) != 0) {
        fd.reset();
        return LoopbackSend::NotOurs;
    }
    return LoopbackSend::Sent;
}

LoopbackSend SendLoopbackMessage(int port, const PObject& message)
{
    DriftvaleApplication::UniqueFd fd;
    const LoopbackSend connected = ConnectOwnLoopback(port, fd);
    if (connected != LoopbackSend::Sent)
        return connected;
    Channel channel;
    if (channel.Open(fd.release(), true) != 0)
        return LoopbackSend::NotSent;
    PStream stream;
    if (stream.Send(channel, message) != 0)
        return LoopbackSend::NotSent;
    channel.SetTimeout(kCloseWaitSeconds);
    char extra = 0;
    size_t got = 0;
    // The result is ignored because the message has already been written: a close, a stray byte
    // and a time-out all end as Sent.
    channel.Read(&extra, 1, got);
    channel.Close();
    return LoopbackSend::Sent;
}
