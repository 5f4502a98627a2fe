// The punch phase's network side: the echo list from the lookup service,
// the echo exchanges and the race between a rendezvous and a listening UDT
// socket. Every wait is cut into slices of at most a second so that a stop
// ends it soon; the whole phase still has the one pre-start budget.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "libquilpunch/echo-list.h"
#include "libquilpunch/order-handler.h"
#include "libquilpunch/socket.h"
#include "libquilpunch/udt-relay-daemon.h"
#include "libquilpunch/udt.h"

namespace LibPunch {

namespace {

// Curl does not copy the data given as CURLOPT_POSTFIELDS, so the text has to outlive the
// transfer.
const char kEchoListRequest[] = "{\n\"version\":\"1\",\n\"command\":\"get_echo_list\"\n}\n";

// The answer's body, gathered over as many write calls as curl makes.
struct Collected {
    std::string body;
};

// Curl delivers the body in pieces, so the limit is tested against the running total: with 65000
// bytes held, a piece of 536 still fits and one of 537 does not.
size_t WriteMemoryCallback(char* data, size_t size, size_t count, void* context)
{
    auto* collected = static_cast<Collected*>(context);
    const size_t n = size * count;
    if (collected->body.size() + n > ECHO_LIST_MAX_BYTES)
        return 0; // fails the transfer
    collected->body.append(data, n);
    return n;
}

// Curl calls this during the transfer and aborts when the answer is nonzero, so a stop need not
// wait for the request's timeout. context is the daemon's stopping flag.
int AbortWhenStopping(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool>*>(context)->load() ? 1 : 0;
}

// Releases the handle on each return path of GetPunchServerList; handle is null when
// curl_easy_init failed.
struct CurlHandle {
    CURL* handle = curl_easy_init();
    ~CurlHandle()
    {
        if (handle)
            curl_easy_cleanup(handle);
    }
};

// True when the sender's address and port both match one entry of list. The comparison is in
// network order, which inet_pton yields for the address and htons for the port.
bool SameAddress(const sockaddr_in& from, const IpPortList& list)
{
    for (const IpPortPair& echo : list) {
        in_addr ip;
        if (inet_pton(AF_INET, echo.ip.c_str(), &ip) == 1 && ip.s_addr == from.sin_addr.s_addr &&
            htons(echo.port) == from.sin_port)
            return true;
    }
    return false;
}

// With a sleep of 1 ms after each quick poll, this bounds them at about 200 before Race goes over
// to waiting whole slices.
constexpr auto kQuickRace = std::chrono::milliseconds(200);
constexpr auto kQuickStep = std::chrono::milliseconds(1);

// The loser of the race, or a socket of a punch that failed.
void AbandonInEpoll(int eid, int& u)
{
    if (u < 0)
        return;
    Udt::EpollRemove(eid, u);
    Udt::Abandon(u);
    // The reference clears the owner's variable too, so the socket is not abandoned a second time.
    u = -1;
}

} // namespace

// Collects the whole answer in memory before ParseEchoList sees it, so a transfer that breaks off
// part way adds nothing to list.
int UdtRelayDaemon::GetPunchServerList(std::string url, IpPortList& list)
{
    if (!CheckPoint())
        return -1;
    CurlHandle curl;
    if (!curl.handle || curl_easy_setopt(curl.handle, CURLOPT_URL, url.c_str()) != CURLE_OK ||
        curl_easy_setopt(curl.handle, CURLOPT_POSTFIELDS, kEchoListRequest) != CURLE_OK) {
        SetCode(ERR_GETPUNCHLIST_INIT);
        return -1;
    }
    const int left = GetNextPreStartMsTimeout();
    if (left < 0) {
        SetCode(ERR_PRESTART_TIMEOUT);
        return -1;
    }
    // Whole seconds, but a remainder under one still limits the request.
    const long seconds = left / 1000;
    // With 2500 ms left both limits below become 2000, with 400 left they stay 400.
    Collected collected;
    curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION, WriteMemoryCallback);
    curl_easy_setopt(curl.handle, CURLOPT_WRITEDATA, &collected);
    // Keeps curl from using signals for its timeouts, which does not go well with several threads.
    curl_easy_setopt(curl.handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.handle, CURLOPT_CONNECTTIMEOUT_MS, seconds > 0 ? seconds * 1000 : left);
    curl_easy_setopt(curl.handle, CURLOPT_TIMEOUT_MS, seconds > 0 ? seconds * 1000 : left);
    // Curl calls the progress function only while NOPROGRESS is off.
    curl_easy_setopt(curl.handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl.handle, CURLOPT_XFERINFOFUNCTION, AbortWhenStopping);
    curl_easy_setopt(curl.handle, CURLOPT_XFERINFODATA, &stopping);
    const CURLcode done = curl_easy_perform(curl.handle);
    if (done != CURLE_OK) {
        // An abort by the callback and a network error both end here, so the flag decides which
        // code is reported.
        SetCode(stopping ? ERR_SHUTDOWN : ERR_GETPUNCHLIST_FAILED);
        return -1;
    }
    const RELAYDAEMON_CODE code = ParseEchoList(collected.body.data(), collected.body.size(), list);
    if (code != ERR_SUCCESS) {
        SetCode(code);
        return -1;
    }
    return 0;
}

// Sends one command from local_port to the servers in list and waits for the first valid answer,
// whose payload replaces address. With pre_punch, address is an input as well: the target of the
// opening datagram. The UDP socket is closed on success and failure alike, which frees local_port
// for the UDT socket that PunchStep creates next.
int UdtRelayDaemon::GetRemoteServerAddress(sockaddr_in& address, int, uint16_t local_port,
                                           const IpPortList& list, const std::string& hopwireId,
                                           bool punch_code, bool pre_punch)
{
    if (!CheckPoint())
        return -1;
    command_t request;
    std::memset(&request, 0, sizeof request);
    const COMMAND_CODE code = punch_code ? CODE_PUNCH : CODE_PUNCH_OTHER;
    // An id that the command cannot carry would go out as a zeroed command.
    if (!OrderHandler::set(request, code, reinterpret_cast<const uint8_t*>(hopwireId.data()),
                           static_cast<int>(hopwireId.size()), OPTION_ENCRYPTED)) {
        SetCode(ERR_GETPUNCH_RESPONSE);
        return -1;
    }
    const int fd = Socket::create_udp_socket(local_port, true);
    if (fd < 0) {
        SetCode(ERR_SOCKET_UNAVAIABLE);
        return -1;
    }
    // ERR_UNKNOWN stands for no new code; it is used after NextWaitSlice, which was handed the
    // code for its own failure.
    const auto fail = [&](RELAYDAEMON_CODE why) {
        if (why != ERR_UNKNOWN)
            SetCode(why);
        Socket::close_socket(fd);
        return -1;
    };
    // The empty datagram can open a mapping for local_port in a nearby NAT, while a TTL of 3 makes
    // it expire early on a longer path. The TTL goes back to 64 before the echo requests, which
    // have to travel the whole way.
    if (pre_punch) {
        Socket::set_ip_ttl(fd, 3);
        sendto(fd, "", 0, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        Socket::set_ip_ttl(fd, 64);
    }
    for (const IpPortPair& echo : list) {
        sockaddr_in to;
        Socket::initial_sockaddr(to, AF_INET, echo.port, echo.ip.c_str());
        sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    for (;;) {
        const int slice = NextWaitSlice(ERR_GETPUNCH_TIMEOUT);
        if (slice < 0)
            return fail(ERR_UNKNOWN);
        // On a socket a receive timeout of zero means no timeout, so a slice of 0 is raised to 1.
        Socket::set_recv_timeout(fd, slice > 0 ? slice : 1);
        command_t answer;
        std::memset(&answer, 0, sizeof answer);
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t n =
            recvfrom(fd, &answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return fail(ERR_GETPUNCH_TIMEOUT);
            // A slice that timed out is a failure only once the shared budget is used up as well.
            if (GetNextPreStartMsTimeout() < 0)
                return fail(ERR_GETPUNCH_TIMEOUT);
            continue; // one slice of the wait is over
        }
        // Stray datagrams are skipped, not treated as failures, so they cannot end the wait.
        // OrderHandler::get decrypts and reorders answer in place, so its code can be compared
        // only afterwards.
        if (n != static_cast<ssize_t>(sizeof answer) || !SameAddress(from, list) ||
            !OrderHandler::get(answer) || answer.code != code)
            continue;
        std::memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        // Payload bytes 0 to 3 are the address and 4 to 5 the port, already in network order and
        // so copied without a swap: 0x1f 0x90 is port 8080.
        std::memcpy(&address.sin_addr.s_addr, answer.payload, 4);
        std::memcpy(&address.sin_port, answer.payload + 4, 2);
        Socket::close_socket(fd);
        return 0;
    }
}

// Prepares both sides of the race on separate ports: rendezvous connects out from p0, listener
// waits on p1. Returns p1 whichever side wins, or -1. After a failure rendezvous and listener may
// still hold open sockets, which are left to the caller.
int UdtRelayDaemon::PunchStep(const RELAYDAEMON_OPTIONS& options, const IpPortList& list, int& rendezvous,
                              int& listener)
{
    const int p0 = Socket::get_unused_udp_port();
    if (p0 < 0) {
        SetCode(ERR_SOCKET_UNAVAIABLE);
        return -1;
    }
    sockaddr_in server{};
    const bool pre_punch = !options.bhExternalIp.empty() && options.udpPunchPort != 0;
    if (pre_punch)
        Socket::initial_sockaddr(server, AF_INET, options.udpPunchPort, options.bhExternalIp.c_str());
    if (GetRemoteServerAddress(server, sizeof server, static_cast<uint16_t>(p0), list, options.hopwireId,
                               true, pre_punch) != 0)
        return -1;
    // A server that answers 0.0.0.0:0 cannot be reached.
    if (server.sin_addr.s_addr == 0 && server.sin_port == 0) {
        SetCode(ERR_HOLE_PUNCH_FAILED);
        return -1;
    }
    rendezvous = Socket::create_udt_channel_socket(p0);
    if (rendezvous < 0) {
        SetCode(ERR_SOCKET_UNAVAIABLE);
        return -1;
    }
    // Success here does not yet mean connected; Race waits for that and tests it with IsConnected.
    if (Udt::Connect(rendezvous, server) != 0) {
        SetCode(ERR_HOLE_PUNCH_FAILED);
        return -1;
    }
    const int p1 = Socket::get_unused_udp_port();
    if (p1 < 0) {
        SetCode(ERR_SOCKET_UNAVAIABLE);
        return -1;
    }
    // Only the exchange matters this time: it sends from p1 and waits for an answer, whose address
    // is not used. It has to end before listener takes over the port.
    sockaddr_in unused{};
    if (GetRemoteServerAddress(unused, sizeof unused, static_cast<uint16_t>(p1), list, options.hopwireId,
                               true, false) != 0)
        return -1;
    listener = Socket::create_udt_listen_socket(p1);
    if (listener < 0) {
        SetCode(ERR_SOCKET_UNAVAIABLE);
        return -1;
    }
    return Race(rendezvous, listener) == 0 ? p1 : -1;
}

// Waits on both sockets until one yields a connection, which becomes _udt_channel_socket. On
// success both references end up as -1, the loser having been abandoned; on failure, sockets not
// yet abandoned stay with the caller.
int UdtRelayDaemon::Race(int& rendezvous, int& listener)
{
    _eid = Udt::EpollCreate();
    if (_eid < 0) {
        SetCode(ERR_SOCKET_UNAVAIABLE);
        return -1;
    }
    // A connecting socket shows its success as writable, a listening one shows a waiting
    // connection as readable, hence the different events.
    Udt::EpollAdd(_eid, rendezvous, Udt::EVENT_OUT | Udt::EVENT_ERR);
    Udt::EpollAdd(_eid, listener, Udt::EVENT_IN | Udt::EVENT_ERR);
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
        const int slice = NextWaitSlice(ERR_PRESTART_TIMEOUT);
        if (slice < 0) {
            // A stop is not a failed punch, so it does not set this code.
            if (!stopping)
                SetCode(ERR_HOLE_PUNCH_FAILED);
            return -1;
        }
        std::set<int> readable;
        std::set<int> writable;
        // UDT's wait wakes only every 10 ms, longer than a near peer takes to
        // meet the race: its first moments are looked at every millisecond.
        const bool quick = std::chrono::steady_clock::now() - began < kQuickRace;
        const int ready = Udt::EpollWait(_eid, &readable, &writable, quick ? 0 : slice);
        if (ready == 0 && quick) {
            std::this_thread::sleep_for(kQuickStep);
            continue;
        }
        // A full slice with nothing ready passes on with both sets empty and leads to the next
        // round.
        if (ready < 0) {
            SetCode(ERR_HOLE_PUNCH_FAILED);
            return -1;
        }
        // Tested first, so rendezvous wins when both are ready in one round. It may already be -1
        // after giving up; listener needs no such test, because Race returns whenever it clears
        // it.
        if (rendezvous >= 0 && (readable.count(rendezvous) || writable.count(rendezvous))) {
            if (Udt::IsConnected(rendezvous)) {
                _udt_channel_socket = rendezvous;
                // Taken out of the epoll set but not closed, since the socket lives on as the
                // channel.
                Udt::EpollRemove(_eid, rendezvous);
                rendezvous = -1;
                AbandonInEpoll(_eid, listener);
                return 0;
            }
            if (Udt::IsBroken(rendezvous)) {
                // The rendezvous gave up (the server never answered it); the
                // listening socket may still be reached.
                AbandonInEpoll(_eid, rendezvous);
            } else {
                // Reported a moment before UDT marks it connected: closing
                // it now would race the connection's completion in UDT.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (readable.count(listener) || writable.count(listener)) {
            // Accepting yields a new socket for the connection, so the listening one can go
            // together with rendezvous.
            const int accepted = Udt::Accept(listener);
            if (accepted < 0) {
                SetCode(ERR_HOLE_PUNCH_FAILED);
                return -1;
            }
            _udt_channel_socket = accepted;
            AbandonInEpoll(_eid, listener);
            AbandonInEpoll(_eid, rendezvous);
            return 0;
        }
    }
}

} // namespace LibPunch
