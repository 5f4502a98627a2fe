// The search's sockets: the broadcast of the query and the loop that reads
// the answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libfindhost/lib/fhost-internal.h"
#include "libfindhost/lib/fhost-search.h"

namespace {

// Queries leave bound interfaces from this port.
constexpr uint16_t kSourcePort = 1234;
// Passed to the kernel as SO_RCVBUF, so that answers arriving together can queue while the loop is
// still handing one record over.
constexpr int kReceiveBuffer = 65536;
// The longest one pass of a receive loop waits. Cancellation, the time limit and the next query
// are looked at between waits, so a quiet network can delay any of them by up to two seconds.
constexpr int kWaitMs = 2000;

// A UDP socket whose address can be taken again at once; a socket that
// cannot be made is logged and has no descriptor.
class Socket {
public:
    // A failing SO_REUSEADDR is logged and the socket kept, so a user has to test fd() for a
    // negative value but cannot tell from it whether the option was set.
    explicit Socket(const FHOSTLOG* pLog) : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        const int on = 1;
        if (m_fd < 0)
            FHOST_ERR(pLog, "%s:%d create socket error.\n");
        else if (setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
            FHOST_ERR(pLog, "%s:%d control setsockopt (SO_REUSEADDR)\n");
    }
    ~Socket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // A copy would close the same descriptor a second time, by which time the number may belong to
    // another file.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_fd; }

private:
    const int m_fd;
};

// A malloc'ed packet buffer, as FHOSTPacketWrite grows it.
struct PacketBuffer {
    PacketBuffer() : data(static_cast<unsigned char*>(malloc(FHOST_PKT_MAX_SIZE))) {}
    ~PacketBuffer() { free(data); }
    PacketBuffer(const PacketBuffer&) = delete;
    PacketBuffer& operator=(const PacketBuffer&) = delete;
    // FHOSTPacketWrite gets the addresses of both members and may replace them, so the destructor
    // frees whatever block is current. The pointer has to be declared before size, whose
    // initializer reads it.
    unsigned char* data;
    // Without memory, FHOSTPacketWrite asks realloc again.
    int size = data != nullptr ? FHOST_PKT_MAX_SIZE : 0;
};

// The dotted address of an end; false when it does not parse.
bool ParseEnd(const FHOSTCONN& conn, struct in_addr& address)
{
    // One zeroed byte more than szDestIP holds: an address that fills all 16 bytes without a
    // terminator still ends before inet_pton reads it.
    char text[sizeof conn.szDestIP + 1] = {};
    std::memcpy(text, conn.szDestIP, sizeof conn.szDestIP);
    return inet_pton(AF_INET, text, &address) == 1;
}

// The monotonic clock does not jump when the system time is set. Its starting point is arbitrary,
// so the callers use differences between two readings.
long MonotonicSeconds()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec);
}

// Exactly 1 cancels; any other result, nonzero ones included, lets the work go on.
bool Cancelled(const FHOSTCONN& conn)
{
    return conn.pfuncIsCancel != nullptr && conn.pfuncIsCancel() == 1;
}

long long MonotonicMilliseconds()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The filter runs before the locker is taken, so pfuncIsAccept must not count on being inside the
// lock. The record lives on TakeAnswer's stack: pfuncAdd has to copy what it wants to keep.
void Hand(const FHOSTRECV& recv, const NASINFO& record)
{
    if (recv.pfuncIsAccept != nullptr && recv.pfuncIsAccept(&record) != 1)
        return;
    if (recv.pfuncLocker != nullptr)
        recv.pfuncLocker(1);
    if (recv.pfuncAdd != nullptr)
        recv.pfuncAdd(&record);
    if (recv.pfuncLocker != nullptr)
        recv.pfuncLocker(0);
}

// Binds the socket to the listening end's address and port; false, logged,
// when that cannot be done.
bool BindListener(const FHOSTCONN& serv, const Socket& sock)
{
    const FHOSTLOG* log = serv.pfunLogOp;
    // A refused buffer size is logged and not fatal, as the search still works with the system's
    // default. The failures below end the setup.
    if (setsockopt(sock.fd(), SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer) != 0)
        FHOST_ERR(log, "%s:%d set sock opt error: %s\n", strerror(errno));
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = FHOSTSocketHtons(static_cast<uint16_t>(serv.iPort));
    if (!ParseEnd(serv, address.sin_addr)) {
        FHOST_ERR(log, "%s:%d fail to translate IP addr\n");
        return false;
    }
    if (bind(sock.fd(), reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, because a call made while logging could change errno.
        const int error = errno;
        FHOST_ERR(log, "%s:%d bind(sockfd=%d, servaddr.sin_addr.s_addr = %lu) error!! errno: %d [%s]\n",
                  sock.fd(), static_cast<unsigned long>(address.sin_addr.s_addr), error, strerror(error));
        return false;
    }
    return true;
}

// Reads the datagram waiting on the socket and hands its record on.
void TakeAnswer(const FHOSTLOG* log, int fd, const FHOSTRECV& recv)
{
    unsigned char datagram[FHOST_PKT_MAX_SIZE];
    // recvfrom cuts a datagram longer than the buffer to its first 8192 bytes and drops the rest.
    // The sender's address is not asked for, so a record describes its server solely by the
    // packet's fields.
    const ssize_t received = recvfrom(fd, datagram, sizeof datagram, 0, nullptr, nullptr);
    if (received < 0) {
        const int error = errno;
        FHOST_DEBUG(log, "%s:%d recvfrom error! errno: %d [%s]\n", error, strerror(error));
        return;
    }
    NASINFO record;
    const int read = FHOSTPacketRead(log, datagram, static_cast<int>(received), &record);
    // A packet that is not accepted costs just this one answer; the caller's loop carries on with
    // the next.
    if (read <= 0) {
        FHOST_ERR(log, "%s:%d PacketRead Error! ret=[%d]\n", read);
        return;
    }
    Hand(recv, record);
}

// What every broadcast checks first, and the interface table it sends on:
// the number of its entries, or -1, logged.
int QueryInterfaces(const FHOSTCONN& conn, const FHOSTSEND* send, FHOSTNETIF (&table)[FHOST_IFACE_MAX])
{
    const FHOSTLOG* log = conn.pfunLogOp;
    FHOST_CHECK_ARG(log, send != nullptr && send->pnasInfo != nullptr && send->nPktID > 0, -1);
    const int count = FHOSTIfaceInitAt(log, conn.szConfigRoot, table, FHOST_IFACE_MAX, nullptr);
    // No interface at all counts as a failure too, so a caller that gets past this check has at
    // least one entry, though perhaps none that is active.
    if (count <= 0) {
        FHOST_ERR(log, "%s:%d get physical interface error or no interface\n");
        return -1;
    }
    return count;
}

// Lists the interface's MAC address as the query's PKT_ID_SRC_NIC_MAC.
void SetSourceMac(const FHOSTLOG* log, FHOSTSEND* send, const FHOSTNETIF& entry)
{
    // Six pairs of hex digits, five colons and the terminating zero: 12 + 5 + 1 = 18. The zero is
    // copied along as part of the text.
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", entry.rgbMac[0], entry.rgbMac[1],
                  entry.rgbMac[2], entry.rgbMac[3], entry.rgbMac[4], entry.rgbMac[5]);
    // With the list full the record still takes this interface's address,
    // which the copies already listed write.
    FHOSTSendPktIDSet(log, send, PKT_ID_SRC_NIC_MAC, mac, sizeof mac);
}

} // namespace

int FHOSTUDPSend(const FHOSTLOG* pLog, const unsigned char* szPKTOutput, int cbPKTOutput,
                 const FHOSTCONN* pfhostConn, const FHOSTNETIF* pNetIf, int blBindNIC)
{
    // The interface entry is required even for an unbound send, which is why those callers pass an
    // empty one.
    FHOST_CHECK_ARG(
        pLog, szPKTOutput != nullptr && cbPKTOutput >= 1 && pfhostConn != nullptr && pNetIf != nullptr, 0);
    // Binding to address 0 would mean any interface, and all bits set is the broadcast address, so
    // neither can be a source. Both values read the same in either byte order, so no conversion is
    // needed.
    if (blBindNIC && (pNetIf->ulIP == 0 || pNetIf->ulIP == 0xFFFFFFFFu)) {
        FHOST_ERR(pLog, "%s:%d fail to init Iface [%s] src addr [%X]\n", pNetIf->szName, ntohl(pNetIf->ulIP));
        return -1;
    }
    struct sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = FHOSTSocketHtons(static_cast<uint16_t>(pfhostConn->iPort));
    // The 15 characters and their zero fill the 16 bytes compared, so the match covers the whole
    // text and not just a prefix.
    if (strncmp(pfhostConn->szDestIP, "255.255.255.255", sizeof pfhostConn->szDestIP) == 0) {
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    } else if (!ParseEnd(*pfhostConn, to.sin_addr)) {
        FHOST_ERR(pLog, "%s:%d fail to translate IP addr\n");
        return -1;
    }

    // Each send has its own socket, closed on every return. In FHOSTUDPClient the socket of one
    // interface is therefore gone before the next one binds port 1234.
    const Socket sock(pLog);
    if (sock.fd() < 0)
        return -1;
    const int on = 1;
    // The system refuses to send to a broadcast address without this option. A failure is just
    // logged here because a single host's address does not need it; otherwise sendto reports the
    // error.
    if (setsockopt(sock.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        FHOST_ERR(pLog, "%s:%d control setsockopt (SO_BROADCAST)\n");
    // Binding fixes the query's source address and port; without it the system chooses both.
    if (blBindNIC) {
        struct sockaddr_in from {};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = pNetIf->ulIP;
        from.sin_port = FHOSTSocketHtons(kSourcePort);
        if (bind(sock.fd(), reinterpret_cast<const struct sockaddr*>(&from), sizeof from) != 0) {
            const int error = errno;
            FHOST_ERR(pLog, "%s:%d bind(sockfd=%d, brdcast.sin_addr.s_addr = %lu) error!! error: %d [%s]\n",
                      sock.fd(), static_cast<unsigned long>(pNetIf->ulIP), error, strerror(error));
            return -1;
        }
    }
    const ssize_t sent = sendto(sock.fd(), szPKTOutput, static_cast<size_t>(cbPKTOutput), 0,
                                reinterpret_cast<const struct sockaddr*>(&to), sizeof to);
    if (sent == cbPKTOutput)
        return cbPKTOutput;
    const int error = errno;
    FHOST_ERR(pLog, "%s:%d sendto error ret=[%d] %d [%s]\n", static_cast<int>(sent), error, strerror(error));
    return -1;
}

int FHOSTUDPClient(const FHOSTCONN* pfhostConn, FHOSTSEND* pfhostSend)
{
    if (pfhostConn == nullptr)
        return -1;
    const FHOSTLOG* log = pfhostConn->pfunLogOp;
    FHOSTNETIF table[FHOST_IFACE_MAX];
    const int count = QueryInterfaces(*pfhostConn, pfhostSend, table);
    if (count < 0)
        return -1;
    FHOST_ERR(log, "%s:%d FHOSTIfaceInit number of interafce: %d\n", count);

    PacketBuffer packet;
    // Keeps the length of the last packet written, so the unbound copy after the loop repeats that
    // packet, including the MAC address of the last active interface.
    int length = 0;
    for (int i = 0; i < count; ++i) {
        // Asked before each interface. A cancelled broadcast returns -1 just as a failed one does,
        // and FHOSTUDPServer then ends with -1.
        if (Cancelled(*pfhostConn))
            return -1;
        const FHOSTNETIF& entry = table[i];
        if (!entry.blActive)
            continue;
        // The packet names the interface it leaves by, so it is written anew for each one, after
        // the address has been set.
        SetSourceMac(log, pfhostSend, entry);
        length = FHOSTPacketWrite(log, &packet.data, &packet.size, pfhostSend);
        if (length <= 0) {
            FHOST_ERR(log, "%s:%d fail to create output-packet content.\n");
            return -1;
        }
        // One interface that cannot send must not keep the query from the others, so this is
        // logged and the loop goes on. A packet that cannot be written ends the broadcast instead.
        if (FHOSTUDPSend(log, packet.data, length, pfhostConn, &entry, 1) != length)
            FHOST_ERR(log, "%s:%d UDPSend error. interface: %s\n", entry.szName);
    }
    // No active interface wrote one yet: the unbound copy still goes.
    if (length == 0 && (length = FHOSTPacketWrite(log, &packet.data, &packet.size, pfhostSend)) <= 0) {
        FHOST_ERR(log, "%s:%d fail to create output-packet content.\n");
        return -1;
    }
    const FHOSTNETIF unbound = {};
    FHOSTUDPSend(log, packet.data, length, pfhostConn, &unbound, 0);
    return 0;
}

int FHOSTUDPServer(const FHOSTCONN* pfhostConnServ, const FHOSTRECV* pfhostRecv,
                   const FHOSTCONN* pfhostConnClient, FHOSTSEND* pfhostSend)
{
    if (pfhostConnServ == nullptr)
        return -1;
    const FHOSTCONN& serv = *pfhostConnServ;
    const FHOSTLOG* log = serv.pfunLogOp;
    FHOST_CHECK_ARG(log, pfhostRecv != nullptr, -1);

    const Socket sock(log);
    if (sock.fd() < 0 || !BindListener(serv, sock))
        return -1;

    long (*const now)() = serv.pfuncNowSec != nullptr ? serv.pfuncNowSec : MonotonicSeconds;
    const long start = now();
    // The elapsed second a periodic query must exceed. With a period of 3, queries fall due from
    // seconds 1, 4 and 7 on. Adding the period, instead of restarting from the current time, keeps
    // late passes from shifting the schedule.
    long next_send = 0;
    for (bool first = true;; first = false) {
        const long elapsed = now() - start;
        // Whole seconds are compared with "greater than", so a limit of 5 ends the search on the
        // first pass that sees 6. A limit below 1 leaves cancellation or a failed broadcast to end
        // it.
        if (serv.iTimeoutSec >= 1 && elapsed > serv.iTimeoutSec)
            return 0;
        if (Cancelled(serv))
            return 0;
        if (pfhostRecv->pfuncUpdateProgress != nullptr)
            pfhostRecv->pfuncUpdateProgress(serv.iTimeoutSec, static_cast<int>(elapsed), 0);
        if (pfhostConnClient != nullptr) {
            const int period = pfhostConnClient->iTimeoutSec;
            const bool due = (period > 0 && elapsed > next_send) || (period == -1 && first);
            if (due && FHOSTUDPClient(pfhostConnClient, pfhostSend) == -1) {
                FHOST_ERR(log, "%s:%d broadcast query packet error!\n");
                return -1;
            }
            if (due && period > 0)
                next_send += period;
        }

        struct pollfd wait = {sock.fd(), POLLIN, 0};
        // A time-out and an interrupted wait both just lead to another pass. One datagram is taken
        // per pass, so the limit and cancellation are checked between answers even when many are
        // queued.
        if (poll(&wait, 1, kWaitMs) > 0)
            TakeAnswer(log, sock.fd(), *pfhostRecv);
    }
}

int FHOSTUDPSendOnce(const FHOSTCONN* pfhostConn, FHOSTSEND* pfhostSend)
{
    if (pfhostConn == nullptr)
        return -1;
    const FHOSTLOG* log = pfhostConn->pfunLogOp;
    FHOSTNETIF table[FHOST_IFACE_MAX];
    const int count = QueryInterfaces(*pfhostConn, pfhostSend, table);
    if (count < 0)
        return -1;
    // A single datagram can name one source, so the first active interface supplies it. With none
    // active the query goes out with the list as the caller filled it.
    for (int i = 0; i < count; ++i) {
        if (table[i].blActive) {
            SetSourceMac(log, pfhostSend, table[i]);
            break;
        }
    }
    PacketBuffer packet;
    const int length = FHOSTPacketWrite(log, &packet.data, &packet.size, pfhostSend);
    if (length <= 0) {
        FHOST_ERR(log, "%s:%d fail to create output-packet content.\n");
        return -1;
    }
    const FHOSTNETIF unbound = {};
    // This is the sole copy of the query, so a failed send is the function's failure, unlike in
    // FHOSTUDPClient.
    return FHOSTUDPSend(log, packet.data, length, pfhostConn, &unbound, 0) == length ? 0 : -1;
}

int FHOSTUDPSearchOnce(const FHOSTCONN* pfhostConnServ, const FHOSTRECV* pfhostRecv,
                       const FHOSTCONN* pfhostConnClient, FHOSTSEND* pfhostSend)
{
    if (pfhostConnServ == nullptr)
        return -1;
    const FHOSTCONN& serv = *pfhostConnServ;
    const FHOSTLOG* log = serv.pfunLogOp;
    FHOST_CHECK_ARG(log, pfhostRecv != nullptr && pfhostConnClient != nullptr, -1);

    const Socket sock(log);
    if (sock.fd() < 0 || !BindListener(serv, sock))
        return -1;
    // A server may answer at once: the query goes only once the listener is
    // bound.
    if (FHOSTUDPSendOnce(pfhostConnClient, pfhostSend) != 0) {
        FHOST_ERR(log, "%s:%d broadcast query packet error!\n");
        return -1;
    }
    long long (*const now)() = serv.pfuncNowMSec != nullptr ? serv.pfuncNowMSec : MonotonicMilliseconds;
    // The 1000LL makes the sum 64-bit, so large second counts do not overflow an int. 2 seconds
    // and 500 milliseconds give 2500.
    const long long limit = serv.iTimeoutSec * 1000LL + serv.iTimeoutMSec;
    // Read after the query has gone, so listing the interfaces and sending do not use up the time
    // for answers.
    const long long start = now();
    for (;;) {
        const long long elapsed = now() - start;
        // Leaving at equality keeps limit - elapsed at 1 or more below; a negative time-out would
        // make poll wait without end. A limit of 0 or less returns here before any answer is read.
        if (elapsed >= limit || Cancelled(serv))
            return 0;
        if (pfhostRecv->pfuncUpdateProgress != nullptr)
            pfhostRecv->pfuncUpdateProgress(serv.iTimeoutSec, static_cast<int>(elapsed / 1000), 0);
        // The wait ends with the limit, not a whole wait after it.
        struct pollfd wait = {sock.fd(), POLLIN, 0};
        // With a limit of 2500 and no answers, the first wait is 2000 milliseconds and the second
        // about 500.
        if (poll(&wait, 1, static_cast<int>(std::min<long long>(kWaitMs, limit - elapsed))) > 0)
            TakeAnswer(log, sock.fd(), *pfhostRecv);
    }
}
