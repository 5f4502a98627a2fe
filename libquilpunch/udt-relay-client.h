#pragma once

#include <map>
#include <memory>

#include "libquilpunch/client-map.h"
#include "libquilpunch/client.h"
#include "libquilpunch/relay-ring-buffer.h"
#include "libquilpunch/tcp-peer-client.h"

namespace LibPunch {

// The endpoint of the UDT channel to the server. It owns the local
// connections relayed over it, counts each session's frames waiting in its
// send queue (a session with four waiting stops being read) and cuts what it
// receives into frames. Destroyed, it sends the server one close frame and
// closes the channel and every local connection.
class UdtRelayClient : public Client {
public:
    // Makes the socket's sending and receiving non-blocking.
    UdtRelayClient(int udt_socket, int eid);
    ~UdtRelayClient() override;

    int SetEvent(int mask) override;
    void SetReady(bool ready) { this->ready = ready; }
    bool IsReady() const { return ready; }
    RelayRingBuffer& GetReceiveBuffer() { return receive_buffer; }

    // Deletes a peer already under the same socket.
    void AddTcpPeerClient(std::unique_ptr<TcpPeerClient> peer);
    TcpPeerClient* GetTcpPeerClient(int sock) const { return peers.Get(sock); }
    TcpPeerClient* GetTcpPeerClientBySessionId(int session) const;
    template <typename Visit>
    void ForEachTcpPeerClient(Visit visit) const
    {
        for (const auto& entry : peers)
            visit(entry.first, entry.second.get());
    }

    // Queues a teardown frame for a session that has a peer.
    void TcpTearDown(int session, int service);

    void IncSessionBuffer(TcpPeerClient* peer);
    void DescSessionBuffer(TcpPeerClient* peer);
    bool IsSessionBufferFull(int session) const;
    bool IsSessionBufferEmpty(int session) const;
    void UpdateSessionBuffer(TcpPeerClient* peer);

    // Tells the server the session has ended, then deletes its peer; true
    // when a peer was deleted.
    bool RemoveTcpPeerClient(TcpPeerClient* peer);
    bool RemoveTcpPeerClient(int sock);

private:
    int FrameCount(int session) const;

    int eid;
    bool ready = false;
    std::map<int, int> frame_counts;    // session id -> frames in the send queue
    std::map<int, int> session_sockets; // session id -> local socket
    ClientMap<TcpPeerClient> peers;
    RelayRingBuffer receive_buffer;
};

} // namespace LibPunch
