/*
 * Manages the channel's end of the relay: which local connections use it, how many of their frames
 * are waiting, and which events are watched. Peers are held by socket, while session_sockets leads
 * to them from the session id. The frame counts drive flow control, switching a peer's read event
 * off and on, so each Inc call needs its Desc call once the frame has left the queue.
 */
#include "libquilpunch/udt-relay-client.h"

#include "libquilpunch/relay-header.h"
#include "libquilpunch/udt.h"

namespace LibPunch {

namespace {

// More waiting frames than this and the session is not read any further.
constexpr int kMaxWaitingFrames = 3;

} // namespace

UdtRelayClient::UdtRelayClient(int udt_socket, int eid) : Client(udt_socket), eid(eid)
{
    Udt::SetOption(udt_socket, Udt::SNDSYN, 0);
    Udt::SetOption(udt_socket, Udt::RCVSYN, 0);
}

UdtRelayClient::~UdtRelayClient()
{
    // Out of the epoll set before the close: UDT can crash closing a socket
    // that is still in a set.
    Udt::EpollRemove(eid, GetSockFd());
    UdpRelayHeaderHandler::close_peer(GetSockFd());
    peers.Clear();
    session_sockets.clear();
    frame_counts.clear();
}

int UdtRelayClient::SetEvent(int mask)
{
    Udt::EpollRemove(eid, GetSockFd());
    Udt::EpollAdd(eid, GetSockFd(), mask);
    event = mask;
    return mask;
}

void UdtRelayClient::AddTcpPeerClient(std::unique_ptr<TcpPeerClient> peer)
{
    if (!peer)
        return;
    const int sock = peer->GetSockFd();
    // The socket is copied out above because peer is moved away in the next step but still needed
    // as the key.
    session_sockets[peer->GetSessionId()] = sock;
    peers.Insert(sock, std::move(peer));
}

TcpPeerClient* UdtRelayClient::GetTcpPeerClientBySessionId(int session) const
{
    const auto found = session_sockets.find(session);
    return found == session_sockets.end() ? nullptr : peers.Get(found->second);
}

void UdtRelayClient::TcpTearDown(int session, int service)
{
    // The session must still be registered here, so RemoveTcpPeerClient calls this before it
    // erases anything.
    if (!GetTcpPeerClientBySessionId(session))
        return;
    auto frame = std::make_unique<BinaryBuffer>(RELAY_HEADER_SIZE, 0);
    if (!UdpRelayHeaderHandler::set(reinterpret_cast<uint8_t*>(frame->GetData()),
                                    static_cast<uint16_t>(session), static_cast<uint8_t>(service),
                                    CMD_TEARDOWN, 0))
        return;
    BufferEnqueue(std::move(frame));
    // EVENT_OUT is requested so that the loop learns when the channel can take the queued frame.
    SetEvent(Udt::EVENT_IN | Udt::EVENT_OUT | Udt::EVENT_ERR);
}

int UdtRelayClient::FrameCount(int session) const
{
    const auto found = frame_counts.find(session);
    return found == frame_counts.end() ? 0 : found->second;
}

void UdtRelayClient::IncSessionBuffer(TcpPeerClient* peer)
{
    if (!peer)
        return;
    ++frame_counts[peer->GetSessionId()];
    UpdateSessionBuffer(peer);
}

void UdtRelayClient::DescSessionBuffer(TcpPeerClient* peer)
{
    if (!peer)
        return;
    int& count = frame_counts[peer->GetSessionId()];
    // Keeps the count from going below zero: an unmatched call at 0 is raised to 1 and ends at 0
    // again.
    if (count <= 0)
        count = 1;
    --count;
    UpdateSessionBuffer(peer);
}

bool UdtRelayClient::IsSessionBufferFull(int session) const
{
    return FrameCount(session) > kMaxWaitingFrames;
}

bool UdtRelayClient::IsSessionBufferEmpty(int session) const
{
    return FrameCount(session) <= 0;
}

// Stops and resumes at different levels, so the event does not flip with every frame. Reading ends
// at 4 waiting frames, stays off at 3, 2 and 1, and starts again at 0. Only the EVENT_IN bit
// changes, so a pending wish to write is kept.
void UdtRelayClient::UpdateSessionBuffer(TcpPeerClient* peer)
{
    if (!peer)
        return;
    if (IsSessionBufferFull(peer->GetSessionId()))
        peer->SetEvent(peer->GetEvent() & ~Udt::EVENT_IN);
    else if (IsSessionBufferEmpty(peer->GetSessionId()))
        peer->SetEvent(peer->GetEvent() | Udt::EVENT_IN);
}

bool UdtRelayClient::RemoveTcpPeerClient(TcpPeerClient* peer)
{
    if (!peer)
        return false;
    // Copied because the session id is needed for both erasures. The teardown comes first, while
    // the session can still be found, and peer is invalid after the last line deletes it.
    const int session = peer->GetSessionId();
    TcpTearDown(session, peer->GetServiceId());
    session_sockets.erase(session);
    frame_counts.erase(session);
    return peers.Remove(peer->GetSockFd());
}

bool UdtRelayClient::RemoveTcpPeerClient(int sock)
{
    // An unknown socket gives null here, which the overload above answers with false.
    return RemoveTcpPeerClient(peers.Get(sock));
}

} // namespace LibPunch
