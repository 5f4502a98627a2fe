/*
 * Runs a relay session on the thread that calls Start: PreStart opens the local listener and
 * brings up the channel, EventLoop moves the bytes, PostStop releases everything. Bytes from a
 * local connection are framed in grgszBuffer, queued on the channel and sent by HandleUdtWrite;
 * frames from the channel are popped off its ring, queued on their connection and sent by
 * SendQueued. Stop works from another thread through the atomic stopping, the two latches and the
 * record under info_lock; sockets, queues and buffer belong to the session's thread and have no
 * lock.
 */
#include "libquilpunch/udt-relay-daemon.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <vector>

#include "libquilpunch/socket.h"
#include "libquilpunch/tcp-peer-client.h"
#include "libquilpunch/udt-relay-agent.h"
#include "libquilpunch/udt-relay-client.h"
#include "libquilpunch/udt.h"

namespace LibPunch {

namespace {

// Upper bound of one epoll wait and of one pre-start slice, so a stop is noticed within about a
// second even when every socket is silent.
constexpr int kLoopWaitMs = 1000;
// Four attempts have three gaps between them, so Stop waits (4 - 1) * 1000 = 3000 ms.
constexpr int kStopAttempts = 4;
// Server data waiting for one local connection past which the channel is
// no longer read; reading resumes at half of it.
constexpr size_t kPeerQueueLimit = 256 * 1024;
// How long an ending channel waits for its local connections to take what
// it already brought them.
constexpr int kDeliverMs = 2000;

constexpr int kInErr = Udt::EVENT_IN | Udt::EVENT_ERR;
// For a channel with frames waiting. An idle socket is nearly always writable, so asking for
// EVENT_OUT with nothing to send would make the loop spin.
constexpr int kInOutErr = Udt::EVENT_IN | Udt::EVENT_OUT | Udt::EVENT_ERR;

long ElapsedMs(const timeval& since)
{
    timeval now;
    gettimeofday(&now, nullptr);
    // The microsecond part may be negative and then corrects the seconds: from 10.9 s to 12.1 s
    // gives 2000 - 800 = 1200 ms.
    return (now.tv_sec - since.tv_sec) * 1000L + (now.tv_usec - since.tv_usec) / 1000L;
}

} // namespace

std::string DefaultLookupUrl()
{
    return std::string("http://") + DV_LOOKUP_HOST + "/Serv.php";
}

void UdtRelayDaemon::Latch::Open()
{
    {
        const MutexLock hold(mutex);
        open = true;
    }
    opened.NotifyAll();
}

// The predicate is checked before sleeping and after each wake-up, so a gate already open returns
// at once and a spurious wake-up does not count as opening.
bool UdtRelayDaemon::Latch::WaitFor(int ms)
{
    const MutexLock hold(mutex);
    return opened.WaitFor(mutex, std::chrono::milliseconds(ms), [this]() REQUIRES(mutex) { return open; });
}

void UdtRelayDaemon::Latch::Wait()
{
    const MutexLock hold(mutex);
    opened.Wait(mutex, [this]() REQUIRES(mutex) { return open; });
}

UdtRelayDaemon::UdtRelayDaemon() : UdtRelayDaemon(RELAYDAEMON_CONFIG{}) {}

UdtRelayDaemon::UdtRelayDaemon(RELAYDAEMON_CONFIG config) : _relay_config(std::move(config))
{
    Init(RD_INIT, ERR_UNKNOWN);
}

// After a Start that has returned, PostStop has left no agent and all three handles at -1, so
// nothing is released twice. Start must not be running any more: nothing here waits for it.
UdtRelayDaemon::~UdtRelayDaemon()
{
    _u_agent.reset();
    if (_eid >= 0)
        Udt::EpollRelease(_eid);
    if (_tcp_listen_socket >= 0)
        Socket::close_socket(_tcp_listen_socket);
    if (_udt_channel_socket >= 0)
        Udt::Close(_udt_channel_socket);
}

// Overwrites the handles without closing them, so they must be released first, as PostStop does.
// It takes info_lock itself and must not be called with that lock held. The whole record is
// replaced, byte counts and idle time included.
void UdtRelayDaemon::Init(RELAYDAEMON_STATUS status, RELAYDAEMON_CODE code)
{
    _eid = -1;
    _tcp_listen_socket = -1;
    _udt_channel_socket = -1;
    _session_ids = SessionIds(_relay_config.firstSessionId);
    stopping = false;
    const MutexLock hold(info_lock);
    _relay_info = RELAYDAEMON_INFO{};
    _relay_info.status = status;
    _relay_info.errCode = code;
}

void UdtRelayDaemon::SetCode(RELAYDAEMON_CODE code)
{
    const MutexLock hold(info_lock);
    _relay_info.errCode = code;
}

void UdtRelayDaemon::SetStatus(RELAYDAEMON_STATUS status)
{
    const MutexLock hold(info_lock);
    _relay_info.status = status;
}

RELAYDAEMON_INFO UdtRelayDaemon::GetRelayInfo() const
{
    const MutexLock hold(info_lock);
    RELAYDAEMON_INFO info = _relay_info;
    info.isStopping = stopping;
    return info;
}

// The callback gets a copy and runs without info_lock, on the session's thread. It must not call
// Stop, which would wait for _finished while this same thread still has to open it.
void UdtRelayDaemon::Report(RelayCallback callback, void* context)
{
    if (callback && !stopping)
        callback(GetRelayInfo(), context);
}

// PostStop runs after a failed PreStart too, since that leaves the TCP listener open. EventLoop
// returns 0 however it ends, so -1 comes from PreStart alone.
int UdtRelayDaemon::Start(RELAYDAEMON_OPTIONS options, RelayCallback callback, void* context)
{
    _launcher_lock.Open();
    int result = PreStart(options, callback, context);
    if (result == 0)
        result = EventLoop(options);
    PostStop(options, result);
    // Opened after PostStop, because Stop reads the final status as soon as this gate lets it
    // through.
    _finished.Open();
    return result;
}

int UdtRelayDaemon::Start(const std::string& hopwireId, SERVICE_ID serviceId,
                          const std::string& globalServerUrl, RelayCallback callback, void* context)
{
    return Start(RELAYDAEMON_OPTIONS{globalServerUrl, hopwireId, serviceId, "", 0}, callback, context);
}

int UdtRelayDaemon::Start(const std::string& hopwireId, SERVICE_ID serviceId, RelayCallback callback,
                          void* context)
{
    return Start(hopwireId, serviceId, DefaultLookupUrl(), callback, context);
}

int UdtRelayDaemon::Stop()
{
    // The gate waits out a Start that is about to begin, for as long as
    // four attempts a second apart would.
    const bool began = _launcher_lock.WaitFor((kStopAttempts - 1) * 1000);
    {
        const MutexLock hold(info_lock);
        _relay_info.status = RD_STOPPING;
    }
    // Stays set when Start has not begun, so a Start that comes later fails at its first
    // CheckPoint.
    stopping = true;
    if (!began)
        return -1;
    _finished.Wait();
    return GetRelayInfo().status == RD_STOPPED ? 0 : -1;
}

// Leaves the reason in errCode, which the fail path of PreStart does not touch. A stop takes
// precedence over a time-out.
bool UdtRelayDaemon::CheckPoint()
{
    if (stopping) {
        SetCode(ERR_SHUTDOWN);
        return false;
    }
    if (ElapsedMs(_start_time) >= _relay_config.prestartMsTimeout) {
        SetCode(ERR_PRESTART_TIMEOUT);
        return false;
    }
    return true;
}

// Does not return 0: with the default 30000 ms, 29999 elapsed gives 1 and 30000 gives -1.
int UdtRelayDaemon::GetNextPreStartMsTimeout() const
{
    const long elapsed = ElapsedMs(_start_time);
    return elapsed < _relay_config.prestartMsTimeout
               ? static_cast<int>(_relay_config.prestartMsTimeout - elapsed)
               : -1;
}

int UdtRelayDaemon::NextWaitSlice(RELAYDAEMON_CODE out_of_time)
{
    if (stopping) {
        SetCode(ERR_SHUTDOWN);
        return -1;
    }
    const int left = GetNextPreStartMsTimeout();
    if (left < 0) {
        SetCode(out_of_time);
        return -1;
    }
    // With 25000 ms left the slice is 1000, with 600 left it is 600.
    return left < kLoopWaitMs ? left : kLoopWaitMs;
}

bool UdtRelayDaemon::CheckIdleTimeout() const
{
    const MutexLock hold(info_lock);
    // The comparison is strict: a limit of 60 ends the session when idleTime reaches 61.
    return _relay_config.idleTimeout != -1 && _relay_info.idleTime > _relay_config.idleTimeout;
}

int UdtRelayDaemon::PreStart(const RELAYDAEMON_OPTIONS& options, RelayCallback callback, void* context)
{
    // Taken before anything else, since CheckPoint and the wait slices measure the pre-start limit
    // from here.
    gettimeofday(&_start_time, nullptr);
    {
        const MutexLock hold(info_lock);
        _relay_info.tcpListenPort = -1;
        _relay_info.udtListenPort = -1;
        _relay_info.errCode = ERR_UNKNOWN;
        _relay_info.status = RD_HP_PROCESS;
    }
    int rendezvous = -1;
    int listener = -1;
    // Needs errCode set beforehand, as it changes only the status. Candidate sockets leave the
    // epoll set before they are abandoned; the TCP listener and _eid are left to PostStop.
    const auto fail = [&] {
        SetStatus(RD_HP_FAILED);
        for (const int u : {rendezvous, listener}) {
            if (u < 0)
                continue;
            if (_eid >= 0)
                Udt::EpollRemove(_eid, u);
            Udt::Abandon(u);
        }
        Report(callback, context);
        return -1;
    };

    if (!CheckPoint())
        return fail();
    _tcp_listen_socket = Socket::create_tcp_listen_socket(0, _relay_config.listenWildCard ? "" : "127.0.0.1");
    if (_tcp_listen_socket < 0) {
        SetCode(ERR_SOCKET_UNAVAIABLE);
        return fail();
    }
    // The listener was asked for on port 0, so the system chose the port; it is read back here to
    // be published in the record.
    const int tcp_port = Socket::get_socket_port(_tcp_listen_socket);
    if (tcp_port < 0) {
        SetCode(ERR_INVALID_SOCKET);
        return fail();
    }
    IpPortList list;
    if (GetPunchServerList(options.globalServerUrl, list) != 0)
        return fail();
    const int udt_port = PunchStep(options, list, rendezvous, listener);
    if (udt_port < 0)
        return fail();

    auto endpoint = std::make_unique<UdtRelayClient>(_udt_channel_socket, _eid);
    _u_agent = std::make_unique<UdtRelayAgent>();
    endpoint->SetEvent(kInErr);
    _u_agent->InsertUdtRelayClient(std::move(endpoint));
    // Watched only once the channel's client is in the agent, because AcceptLocal needs it.
    // Earlier local connections wait in the listen backlog.
    Udt::EpollAddSystem(_eid, _tcp_listen_socket, kInErr);
    {
        // Changed under one lock, so a reader does not see RD_HP_SUCCESS without the ports.
        const MutexLock hold(info_lock);
        _relay_info.udtListenPort = udt_port;
        _relay_info.errCode = ERR_SUCCESS;
        _relay_info.tcpListenPort = tcp_port;
        _relay_info.status = RD_HP_SUCCESS;
    }
    Report(callback, context);
    return 0;
}

int UdtRelayDaemon::EventLoop(const RELAYDAEMON_OPTIONS& options)
{
    timeval last;
    gettimeofday(&last, nullptr);
    for (;;) {
        std::set<int> udt_read;
        std::set<int> udt_write;
        std::set<int> sys_read;
        std::set<int> sys_write;
        // A time-out comes back as 0, not as an error, so the stop and idle checks below also run
        // on a quiet session.
        if (Udt::EpollWait(_eid, &udt_read, &udt_write, kLoopWaitMs, &sys_read, &sys_write) < 0 &&
            errno != EINTR)
            break;
        // The channel's client is gone once EndChannel has removed it; this is how a handler ends
        // the loop.
        if (stopping || CheckIdleTimeout() || !_u_agent->GetUdtRelayClient(_udt_channel_socket))
            break;

        // Each descriptor is looked up anew, since an earlier handler of the same round may have
        // removed its connection: one in both sets that closes on reading is no longer found for
        // writing.
        for (const int fd : sys_read) {
            if (fd == _tcp_listen_socket)
                AcceptLocal(options);
            else if (TcpPeerClient* peer = _u_agent->GetTcpPeerClient(fd))
                HandleTcpRead(peer);
        }
        for (const int fd : sys_write) {
            if (TcpPeerClient* peer = _u_agent->GetTcpPeerClient(fd))
                HandleTcpWrite(peer);
        }
        // Only events on the channel count as activity; local traffic alone does not reset the
        // idle time.
        bool handled = false;
        for (const int u : udt_read) {
            if (UdtRelayClient* endpoint = _u_agent->GetUdtRelayClient(u)) {
                HandleUdtRead(endpoint);
                handled = true;
            }
        }
        for (const int u : udt_write) {
            if (UdtRelayClient* endpoint = _u_agent->GetUdtRelayClient(u)) {
                HandleUdtWrite(endpoint);
                handled = true;
            }
        }
        // Comes after the handlers, so the mask fits what they left queued. It also takes back the
        // EVENT_IN that QueueOnChannel sets even while reading is paused.
        if (UdtRelayClient* endpoint = _u_agent->GetUdtRelayClient(_udt_channel_socket))
            UpdateChannelEvents(endpoint);

        timeval now;
        gettimeofday(&now, nullptr);
        const MutexLock hold(info_lock);
        // Whole-second differences add up correctly because last moves on each round: 10.9 to 11.1
        // adds 1, then 11.1 to 11.8 adds 0.
        if (handled)
            _relay_info.idleTime = 0;
        else
            _relay_info.idleTime += static_cast<int>(now.tv_sec - last.tv_sec);
        last = now;
    }
    return 0;
}

void UdtRelayDaemon::PostStop(const RELAYDAEMON_OPTIONS&, int result)
{
    if (_tcp_listen_socket >= 0) {
        Udt::EpollRemoveSystem(_eid, _tcp_listen_socket);
        Socket::close_socket(_tcp_listen_socket);
        _tcp_listen_socket = -1;
    }
    // Once the agent exists the channel is taken down through its client; the direct close is for
    // a socket that never got that far. Both happen before the epoll set is released.
    if (_u_agent) {
        _u_agent->RemoveUdtRelayClient(_udt_channel_socket);
        _u_agent.reset();
    } else if (_udt_channel_socket >= 0) {
        Udt::Close(_udt_channel_socket);
    }
    _udt_channel_socket = -1;
    if (_eid >= 0)
        Udt::EpollRelease(_eid);
    _eid = -1;
    queued_for_peer.clear();
    channel_paused = false;

    // Must be decided before Init wipes idleTime. An idle end and a stop both become RD_STOPPED,
    // while a failed punch keeps its RD_HP_FAILED and errCode and only loses its ports.
    if (!stopping && CheckIdleTimeout()) {
        Init(RD_STOPPED, ERR_IDLE_TIMEOUT);
    } else if (!stopping && result != 0) {
        const MutexLock hold(info_lock);
        _relay_info.tcpListenPort = -1;
        _relay_info.udtListenPort = -1;
    } else {
        Init(RD_STOPPED, ERR_UNKNOWN);
    }
}

void UdtRelayDaemon::AcceptLocal(const RELAYDAEMON_OPTIONS& options)
{
    const int fd = accept4(_tcp_listen_socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    UdtRelayClient* const endpoint = _u_agent->GetUdtRelayClient(_udt_channel_socket);
    uint16_t id = 0;
    // The order matters: the id search dereferences endpoint, and a connection the filter refuses
    // uses up no id. The socket is non-blocking because one thread serves all connections.
    if (Socket::set_blocking(fd, false) != 0 || !endpoint ||
        (_relay_config.acceptFilter && !_relay_config.acceptFilter(fd)) ||
        !_session_ids.Next(
            [endpoint](uint16_t live) { return endpoint->GetTcpPeerClientBySessionId(live) != nullptr; },
            id)) {
        Socket::close_socket(fd);
        return;
    }
    Socket::set_nosignal(fd);
    auto owned = std::make_unique<TcpPeerClient>(fd, _eid, id, options.serviceId);
    TcpPeerClient* const peer = owned.get();
    peer->SetEvent(kInErr);
    _u_agent->InsertTcpPeerClient(endpoint, std::move(owned));
    // A frame of header alone, queued before the connection is first read, so that the server
    // learns of the session ahead of its data.
    UdpRelayHeaderHandler::set(reinterpret_cast<uint8_t*>(grgszBuffer), id,
                               static_cast<uint8_t>(options.serviceId), CMD_OPEN, 0);
    QueueOnChannel(endpoint, peer, RELAY_HEADER_SIZE);
}

// Expects a finished frame at the start of grgszBuffer. The session id on the buffer lets
// HandleUdtWrite lower the same session's count once the frame is out.
void UdtRelayDaemon::QueueOnChannel(UdtRelayClient* endpoint, TcpPeerClient* peer, int length)
{
    endpoint->BufferEnqueue(std::make_unique<BinaryBuffer>(grgszBuffer, length, peer->GetSessionId()));
    endpoint->SetEvent(kInOutErr);
    endpoint->IncSessionBuffer(peer);
}

void UdtRelayDaemon::QueueOnPeer(TcpPeerClient* peer, const char* data, int length)
{
    peer->BufferEnqueue(std::make_unique<BinaryBuffer>(data, length, 0));
    queued_for_peer[peer->GetSockFd()] += static_cast<size_t>(length);
    peer->SetEvent(peer->GetEvent() | Udt::EVENT_OUT | Udt::EVENT_ERR);
}

void UdtRelayDaemon::RemovePeer(TcpPeerClient* peer)
{
    // Descriptor numbers are reused: a count left behind would be charged to a later connection
    // and could keep the channel paused. peer is not to be used after this method.
    queued_for_peer.erase(peer->GetSockFd());
    _u_agent->RemoveTcpPeerClient(peer);
}

void UdtRelayDaemon::HandleTcpRead(TcpPeerClient* peer)
{
    UdtRelayClient* const endpoint = _u_agent->GetUdtRelayClientByTcpFd(peer->GetSockFd());
    // Chunk after chunk, each one frame, until the session has as many
    // frames waiting as it may.
    do {
        // Reads behind the space for the header, which is then filled in place once the length is
        // known.
        const int n =
            Socket::my_recv(peer->GetSockFd(), grgszBuffer + RELAY_HEADER_SIZE, RELAY_MAX_PAYLOAD, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            RemovePeer(peer);
            return;
        }
        if (n < 0 || !endpoint)
            return;
        UdpRelayHeaderHandler::set(
            reinterpret_cast<uint8_t*>(grgszBuffer), static_cast<uint16_t>(peer->GetSessionId()),
            static_cast<uint8_t>(peer->GetServiceId()), CMD_DATA, static_cast<uint16_t>(n));
        QueueOnChannel(endpoint, peer, n + RELAY_HEADER_SIZE);
    } while (!endpoint->IsSessionBufferFull(peer->GetSessionId()));
}

void UdtRelayDaemon::HandleTcpWrite(TcpPeerClient* peer)
{
    // With nothing left, EVENT_OUT is dropped, or the writable socket would wake the loop
    // continually; QueueOnPeer asks for it again.
    const int sent = SendQueued(peer);
    if (sent < 0)
        RemovePeer(peer);
    else if (sent == 0)
        peer->SetEvent(peer->GetEvent() & ~Udt::EVENT_OUT);
}

int UdtRelayDaemon::SendQueued(TcpPeerClient* peer)
{
    // Everything queued goes out while the socket takes it whole; a partial
    // send keeps exactly the unsent rest at the front.
    while (BinaryBuffer* buffer = peer->GetBuffer()) {
        const int length = buffer->GetLength();
        const int sent = Socket::my_send(peer->GetSockFd(), buffer->GetData(), length, 0);
        if (sent < 0)
            return errno == EINTR || errno == EAGAIN ? 1 : -1;
        queued_for_peer[peer->GetSockFd()] -= static_cast<size_t>(sent);
        // Of 1000 bytes with 600 sent, the last 400 take the front place; the swap leaves the old
        // buffer in rest, which frees it.
        if (sent < length) {
            auto rest = std::make_unique<BinaryBuffer>(buffer->GetData() + sent, length - sent, 0);
            std::swap(*buffer, *rest);
            return 1;
        }
        peer->BufferDequeue();
    }
    return 0;
}

void UdtRelayDaemon::EndChannel(UdtRelayClient* endpoint)
{
    using Clock = std::chrono::steady_clock;
    // One deadline for all: if the first connection uses 1500 ms, the others share the remaining
    // 500.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kDeliverMs);
    std::vector<TcpPeerClient*> waiting;
    endpoint->ForEachTcpPeerClient([&waiting](int, TcpPeerClient* peer) {
        if (peer && !peer->BufferQueueEmpty())
            waiting.push_back(peer);
    });
    for (TcpPeerClient* peer : waiting) {
        while (SendQueued(peer) == 1) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd writable{peer->GetSockFd(), POLLOUT, 0};
            if (left <= 0 || poll(&writable, 1, static_cast<int>(left)) < 0)
                break;
        }
    }
    // endpoint is invalid from here on, so callers return at once.
    _u_agent->RemoveUdtRelayClient(endpoint);
}

void UdtRelayDaemon::HandleUdtRead(UdtRelayClient* endpoint)
{
    endpoint->SetReady(true);
    RelayRingBuffer& ring = endpoint->GetReceiveBuffer();
    // The ring hands over at most one frame's bytes per read: read on while
    // bytes come, unless a local connection has taken all it may queue.
    while (!channel_paused) {
        const int n = ring.Read(endpoint->GetSockFd());
        if (n < 0) {
            EndChannel(endpoint);
            return;
        }
        {
            const MutexLock hold(info_lock);
            _relay_info.totalBytesRead += static_cast<uint64_t>(n);
        }
        udp_relay_header_t header;
        while (char* payload = ring.Pop(&header)) {
            TcpPeerClient* const peer = endpoint->GetTcpPeerClientBySessionId(header.session_id);
            // Ends the whole channel, whichever session id the frame carries.
            if (header.command == CMD_CLOSE) {
                EndChannel(endpoint);
                return;
            }
            // Data for a session already gone is dropped. A command other than close or data ends
            // that session's local connection.
            if (header.command == CMD_DATA) {
                if (peer) {
                    QueueOnPeer(peer, payload, header.length);
                    peer->SetStatus(TcpPeerClient::STATUS_SERVED);
                    // Frames already in the ring are still handed out, so the queue may grow
                    // somewhat past the limit before reading stops.
                    if (queued_for_peer[peer->GetSockFd()] > kPeerQueueLimit)
                        channel_paused = true;
                }
            } else if (peer) {
                RemovePeer(peer);
            }
        }
        if (n == 0)
            return;
    }
}

void UdtRelayDaemon::HandleUdtWrite(UdtRelayClient* endpoint)
{
    while (BinaryBuffer* buffer = endpoint->GetBuffer()) {
        const int length = buffer->GetLength();
        const int sent = Udt::Send(endpoint->GetSockFd(), buffer->GetData(), length);
        // A full send buffer is no failure: the frame stays at the front until the channel is
        // writable again.
        if (sent < 0) {
            if (Udt::LastError() != Udt::ERR_SEND_FULL)
                EndChannel(endpoint);
            return;
        }
        {
            const MutexLock hold(info_lock);
            _relay_info.totalBytesWrite += static_cast<uint64_t>(sent);
        }
        // The rest keeps its session id, so the session's count falls once per frame, when its
        // last part has gone.
        if (sent < length) {
            auto rest = std::make_unique<BinaryBuffer>(buffer->GetData() + sent, length - sent,
                                                       buffer->GetSessionId());
            std::swap(*buffer, *rest);
            return;
        }
        // Looked up by id because the connection may have closed while its frame waited; such
        // frames are still sent.
        if (TcpPeerClient* peer = endpoint->GetTcpPeerClientBySessionId(buffer->GetSessionId()))
            endpoint->DescSessionBuffer(peer);
        endpoint->BufferDequeue();
    }
}

void UdtRelayDaemon::UpdateChannelEvents(UdtRelayClient* endpoint)
{
    if (channel_paused) {
        // Resuming at 128 KiB rather than just below 256 KiB keeps reading from flipping on and
        // off. Removing the slow connection also resumes it, as its entry is gone.
        bool drained = true;
        for (const auto& entry : queued_for_peer)
            drained = drained && entry.second <= kPeerQueueLimit / 2;
        channel_paused = !drained;
    }
    const int mask = (channel_paused ? 0 : Udt::EVENT_IN) |
                     (endpoint->BufferQueueEmpty() ? 0 : Udt::EVENT_OUT) | Udt::EVENT_ERR;
    if (mask != endpoint->GetEvent())
        endpoint->SetEvent(mask);
}

} // namespace LibPunch
