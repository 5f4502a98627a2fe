#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "include/mutex.h"
#include "libquilpunch/relay-header.h"
#include "libquilpunch/session-ids.h"

struct sockaddr_in;

namespace LibPunch {

class TcpPeerClient;
class UdtRelayAgent;
class UdtRelayClient;

enum RELAYDAEMON_STATUS {
    RD_INIT = 0,
    RD_HP_FAILED = 1,
    RD_HP_PROCESS = 2,
    RD_HP_SUCCESS = 3,
    RD_STOPPING = 4,
    RD_STOPPED = 5,
};

enum RELAYDAEMON_CODE {
    ERR_SUCCESS = 0,
    ERR_SHUTDOWN = 1,
    ERR_SOCKET_UNAVAIABLE = 2,
    ERR_INVALID_SOCKET = 3,
    ERR_HOLE_PUNCH_FAILED = 4,
    ERR_MEMORY_EXHAUST = 5,
    ERR_GETPUNCH_TIMEOUT = 6,
    ERR_GETPUNCH_RESPONSE = 7,
    ERR_GETPUNCHLIST_INIT = 8,
    ERR_GETPUNCHLIST_FAILED = 9,
    ERR_GETPUNCHLIST_RESPONSE = 10,
    ERR_PRESTART_TIMEOUT = 11,
    ERR_IDLE_TIMEOUT = 12,
    ERR_UNKNOWN = 255,
};

// One echo server of the lookup service's list.
struct IpPortPair {
    std::string ip;
    uint16_t port;
};
using IpPortList = std::vector<IpPortPair>;

// What one session is for.
struct RELAYDAEMON_OPTIONS {
    std::string globalServerUrl;
    std::string hopwireId;
    SERVICE_ID serviceId = ID_DRIFTVALE;
    std::string bhExternalIp;
    uint16_t udpPunchPort = 0;
};

struct RELAYDAEMON_CONFIG {
    int prestartMsTimeout = 30000;
    int idleTimeout = -1; // seconds; -1: never
    bool listenWildCard = false;
    // Asked about every accepted local connection before it gets a session
    // id; a refused one is closed and the server hears nothing of it. Empty:
    // every connection is relayed.
    std::function<bool(int fd)> acceptFilter;
    // The session id of the channel's first local connection; a test starts
    // near the wrap.
    uint16_t firstSessionId = 1;
};

struct RELAYDAEMON_INFO {
    int tcpListenPort = -1;
    int udtListenPort = -1;
    int idleTime = 0;
    uint64_t totalBytesRead = 0;
    uint64_t totalBytesWrite = 0;
    bool isStopping = false;
    SERVICE_ID serviceId = ID_NOP;
    std::string hopwireId;
    RELAYDAEMON_CODE errCode = ERR_UNKNOWN;
    RELAYDAEMON_STATUS status = RD_INIT;
};

using RelayCallback = void (*)(RELAYDAEMON_INFO info, void* context);

// The URL of the lookup service's echo list on the configured host.
std::string DefaultLookupUrl();

// One relay session to one server: a local TCP listener on 127.0.0.1 whose
// connections travel, each as a numbered session, over one UDT channel that
// a UDP hole punch brings up. Start runs the whole session on its caller's
// thread; Stop, from another thread, ends it. The progress record has a
// lock of its own, so GetRelayInfo is safe from any thread. One session per
// object.
class UdtRelayDaemon {
public:
    UdtRelayDaemon();
    explicit UdtRelayDaemon(RELAYDAEMON_CONFIG config);
    ~UdtRelayDaemon();
    UdtRelayDaemon(const UdtRelayDaemon&) = delete;
    UdtRelayDaemon& operator=(const UdtRelayDaemon&) = delete;

    // 0 when the punch phase succeeded (however the relay ended), -1 when it failed.
    int Start(RELAYDAEMON_OPTIONS options, RelayCallback callback, void* context);
    int Start(const std::string& hopwireId, SERVICE_ID serviceId, const std::string& globalServerUrl,
              RelayCallback callback, void* context);
    int Start(const std::string& hopwireId, SERVICE_ID serviceId, RelayCallback callback, void* context);
    // Ends the session and waits for Start to return: 0 when it ended
    // stopped, otherwise -1 (also when Start never began within 3 s).
    int Stop();
    RELAYDAEMON_INFO GetRelayInfo() const;

private:
    // A gate that opens once and stays open.
    class Latch {
    public:
        void Open();
        bool WaitFor(int ms);
        void Wait();

    private:
        Mutex mutex;
        CondVar opened;
        bool open GUARDED_BY(mutex) = false;
    };

    void Init(RELAYDAEMON_STATUS status, RELAYDAEMON_CODE code);
    int PreStart(const RELAYDAEMON_OPTIONS& options, RelayCallback callback, void* context);
    int EventLoop(const RELAYDAEMON_OPTIONS& options);
    void PostStop(const RELAYDAEMON_OPTIONS& options, int result);

    bool CheckPoint();
    int GetNextPreStartMsTimeout() const;
    bool CheckIdleTimeout() const;
    // The remaining pre-start time cut to a slice of at most a second, so
    // that a wait notices a stop soon: the slice, or -1 with errCode set when
    // the session is stopping or out of time.
    int NextWaitSlice(RELAYDAEMON_CODE out_of_time);

    int GetPunchServerList(std::string url, IpPortList& list);
    int GetRemoteServerAddress(sockaddr_in& address, int length, uint16_t local_port, const IpPortList& list,
                               const std::string& hopwireId, bool punch_code, bool pre_punch);
    // Both punch rounds and the race; the second round's port, or -1.
    int PunchStep(const RELAYDAEMON_OPTIONS& options, const IpPortList& list, int& rendezvous, int& listener);
    int Race(int& rendezvous, int& listener);

    void AcceptLocal(const RELAYDAEMON_OPTIONS& options);
    void HandleTcpRead(TcpPeerClient* peer);
    void HandleTcpWrite(TcpPeerClient* peer);
    void HandleUdtRead(UdtRelayClient* endpoint);
    void HandleUdtWrite(UdtRelayClient* endpoint);
    void QueueOnChannel(UdtRelayClient* endpoint, TcpPeerClient* peer, int length);
    void QueueOnPeer(TcpPeerClient* peer, const char* data, int length);
    void RemovePeer(TcpPeerClient* peer);
    // Sends what is queued for a local connection until the socket would
    // block: 0 when all is sent, 1 when some waits, -1 on an error.
    int SendQueued(TcpPeerClient* peer);
    // Ends the channel and every local connection, after handing each what
    // the channel already brought it for as long as it takes it, at most
    // kDeliverMs for all together.
    void EndChannel(UdtRelayClient* endpoint);
    // Reading the channel pauses while some local connection has more than
    // its share of the server's data waiting, and resumes once every one is
    // down to half of it.
    void UpdateChannelEvents(UdtRelayClient* endpoint);

    void SetCode(RELAYDAEMON_CODE code);
    void SetStatus(RELAYDAEMON_STATUS status);
    void Report(RelayCallback callback, void* context);

    int _eid = -1;
    int _tcp_listen_socket = -1;
    int _udt_channel_socket = -1;
    SessionIds _session_ids;
    timeval _start_time{};
    Latch _launcher_lock; // opened by Start as its first step
    Latch _finished;      // opened once Start has returned
    std::atomic<bool> stopping{false};
    mutable Mutex info_lock; // never held across a wait
    RELAYDAEMON_INFO _relay_info GUARDED_BY(info_lock);
    const RELAYDAEMON_CONFIG _relay_config;
    std::unique_ptr<UdtRelayAgent> _u_agent;
    // Bytes from the server waiting for each local socket, and whether the
    // channel is read at all.
    std::map<int, size_t> queued_for_peer;
    bool channel_paused = false;
    char grgszBuffer[RELAY_HEADER_SIZE + RELAY_MAX_PAYLOAD];
};

} // namespace LibPunch
