#pragma once

#include <map>
#include <memory>

#include "libquilpunch/client-map.h"
#include "libquilpunch/tcp-peer-client.h"
#include "libquilpunch/udt-relay-client.h"

namespace LibPunch {

// Finds a session's endpoints by socket and owns its channel endpoints.
class UdtRelayAgent {
public:
    // Called with a local socket and the UDT socket of its endpoint.
    using TcpCallback = void (*)(int tcp_socket, int udt_socket);

    UdtRelayAgent() = default;
    ~UdtRelayAgent();
    UdtRelayAgent(const UdtRelayAgent&) = delete;
    UdtRelayAgent& operator=(const UdtRelayAgent&) = delete;

    void SetTcpConnectCbk(TcpCallback callback) { on_connect = callback; }
    void SetTcpDisconnectCbk(TcpCallback callback) { on_disconnect = callback; }

    UdtRelayClient* GetUdtRelayClient(int udt_socket) const { return clients.Get(udt_socket); }
    UdtRelayClient* GetUdtRelayClientByTcpFd(int tcp_socket) const;
    TcpPeerClient* GetTcpPeerClient(int tcp_socket) const;

    // An endpoint already under the same socket is deleted first.
    void InsertUdtRelayClient(std::unique_ptr<UdtRelayClient> client);
    void InsertTcpPeerClient(UdtRelayClient* client, std::unique_ptr<TcpPeerClient> peer);
    // The peer's endpoint queues its teardown and deletes it; false for a
    // socket that is not known.
    bool RemoveTcpPeerClient(int tcp_socket);
    bool RemoveTcpPeerClient(TcpPeerClient* peer);
    // Deletes the endpoint with its peers; false when none is registered.
    bool RemoveUdtRelayClient(int udt_socket);
    bool RemoveUdtRelayClient(UdtRelayClient* client);

private:
    TcpCallback on_connect = nullptr;
    TcpCallback on_disconnect = nullptr;
    std::map<int, int> udt_by_tcp;
    ClientMap<UdtRelayClient> clients;
};

} // namespace LibPunch
