/*
 * Keeps two lookups in step: clients owns the channel endpoints by UDT socket, and udt_by_tcp
 * leads from a local socket to the endpoint that owns its peer. Peers themselves live in their
 * endpoint, so finding one takes both steps. Connections must be added and removed through this
 * class, or udt_by_tcp goes stale and the callbacks are missed.
 */
#include "libquilpunch/udt-relay-agent.h"

namespace LibPunch {

UdtRelayAgent::~UdtRelayAgent()
{
    clients.Clear();
    udt_by_tcp.clear();
}

UdtRelayClient* UdtRelayAgent::GetUdtRelayClientByTcpFd(int tcp_socket) const
{
    const auto found = udt_by_tcp.find(tcp_socket);
    return found == udt_by_tcp.end() ? nullptr : clients.Get(found->second);
}

TcpPeerClient* UdtRelayAgent::GetTcpPeerClient(int tcp_socket) const
{
    const UdtRelayClient* client = GetUdtRelayClientByTcpFd(tcp_socket);
    return client ? client->GetTcpPeerClient(tcp_socket) : nullptr;
}

void UdtRelayAgent::InsertUdtRelayClient(std::unique_ptr<UdtRelayClient> client)
{
    if (!client)
        return;
    // Read before the move, because a moved-from pointer can no longer be asked for its socket.
    const int sock = client->GetSockFd();
    clients.Remove(sock);
    clients.Insert(sock, std::move(client));
}

void UdtRelayAgent::InsertTcpPeerClient(UdtRelayClient* client, std::unique_ptr<TcpPeerClient> peer)
{
    if (!client || !peer)
        return;
    const int tcp_socket = peer->GetSockFd();
    udt_by_tcp[tcp_socket] = client->GetSockFd();
    client->AddTcpPeerClient(std::move(peer));
    // Called last, so the callback can already find the peer by its socket.
    if (on_connect)
        on_connect(tcp_socket, client->GetSockFd());
}

bool UdtRelayAgent::RemoveTcpPeerClient(int tcp_socket)
{
    const auto found = udt_by_tcp.find(tcp_socket);
    if (found == udt_by_tcp.end())
        return false;
    UdtRelayClient* const client = clients.Get(found->second);
    // The entry goes before the callback, which therefore can no longer look the peer up by its
    // socket, although the peer is deleted only afterwards.
    udt_by_tcp.erase(found);
    if (!client)
        return false;
    if (on_disconnect)
        on_disconnect(tcp_socket, client->GetSockFd());
    return client->RemoveTcpPeerClient(tcp_socket);
}

bool UdtRelayAgent::RemoveTcpPeerClient(TcpPeerClient* peer)
{
    return peer && RemoveTcpPeerClient(peer->GetSockFd());
}

bool UdtRelayAgent::RemoveUdtRelayClient(int udt_socket)
{
    const UdtRelayClient* client = clients.Get(udt_socket);
    if (!client)
        return false;
    // Only udt_by_tcp changes in this loop. The peers are deleted with the endpoint below, and a
    // callback must not remove them itself, as that would disturb the map being walked.
    client->ForEachTcpPeerClient([&](int tcp_socket, const TcpPeerClient*) {
        udt_by_tcp.erase(tcp_socket);
        if (on_disconnect)
            on_disconnect(tcp_socket, udt_socket);
    });
    return clients.Remove(udt_socket);
}

bool UdtRelayAgent::RemoveUdtRelayClient(UdtRelayClient* client)
{
    return client && RemoveUdtRelayClient(client->GetSockFd());
}

} // namespace LibPunch
