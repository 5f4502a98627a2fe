/*
 * Keeps a local TCP connection's epoll registration in step with the object that owns its socket.
 */
#include "libquilpunch/tcp-peer-client.h"

#include "libquilpunch/socket.h"
#include "libquilpunch/udt.h"

namespace LibPunch {

TcpPeerClient::TcpPeerClient(int sock, int eid, int session_id, int service_id)
    : Client(sock), eid(eid), session_id(session_id), service_id(service_id)
{
}

TcpPeerClient::~TcpPeerClient()
{
    // Removed while the descriptor is still open, since the system may reuse its number after the
    // close.
    Udt::EpollRemoveSystem(eid, GetSockFd());
    Socket::close_socket(GetSockFd());
}

int TcpPeerClient::SetEvent(int mask)
{
    // The mask is replaced by leaving the set and joining it again.
    Udt::EpollRemoveSystem(eid, GetSockFd());
    Udt::EpollAddSystem(eid, GetSockFd(), mask);
    event = mask;
    return mask;
}

} // namespace LibPunch
