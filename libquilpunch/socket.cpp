/*
 * Creates, tunes and queries the relay's sockets and computes the checksums for packets built by
 * hand. The UDT creators go through NewUdtSocket and the system ones through NewSystemSocket,
 * which hold the cleanup on failure, so a creator only supplies its port or its set-up steps. The
 * steps are chained with &&, so the first failure skips the rest. No state is shared between
 * calls.
 */
#include "libquilpunch/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "libquilpunch/udt.h"

namespace LibPunch {

namespace {

// The relay's UDT options, in the order they are set.
struct UdtOption {
    Udt::Option option;
    int value;
};
const UdtOption kUdtOptions[] = {
    {Udt::SNDSYN, 0},         {Udt::RCVSYN, 0},         {Udt::RENDEZVOUS, 1},  {Udt::MSS, 1500},
    {Udt::UDP_SNDBUF, 96000}, {Udt::UDP_RCVBUF, 96000}, {Udt::SNDBUF, 192000}, {Udt::RCVBUF, 192000},
};

// A new UDT socket with the options, rendezvous only when asked; bound when
// port is not negative, listening when backlog is. Closed again on failure.
int NewUdtSocket(bool rendezvous, int port, int backlog)
{
    const int u = Udt::NewSocket();
    if (u < 0)
        return -1;
    bool ok = true;
    for (const UdtOption& o : kUdtOptions) {
        // Once ok is false the remaining options are skipped, and the single exit below closes the
        // socket. The options come before Bind because UDT does not accept a new MSS or UDP buffer
        // size on a socket that is already bound.
        if (o.option != Udt::RENDEZVOUS || rendezvous)
            ok = ok && Udt::SetOption(u, o.option, o.value) == 0;
    }
    if (ok && port >= 0) {
        // Port 0 also gets here and lets the system choose, which is why "not bound" is expressed
        // as a negative port.
        sockaddr_in address;
        Socket::initial_sockaddr(address, AF_INET, port, nullptr);
        ok = Udt::Bind(u, address) == 0;
    }
    ok = ok && (backlog < 0 || Udt::Listen(u, backlog) == 0);
    if (!ok) {
        Udt::Close(u);
        return -1;
    }
    return u;
}

// A system socket, closed again when set_up fails.
template <typename SetUp>
int NewSystemSocket(int domain, int type, int protocol, SetUp set_up)
{
    // SOCK_CLOEXEC sets the flag together with the creation, so a program started by another
    // thread at that moment cannot inherit the socket.
    const int fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return -1;
    if (!set_up(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int SetIntOption(int fd, int level, int name, int value)
{
    return setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : -1;
}

bool BindTo(int fd, const char* address, int port)
{
    sockaddr_in a;
    Socket::initial_sockaddr(a, AF_INET, port, address);
    if (address && a.sin_addr.s_addr == 0 && std::strcmp(address, "0.0.0.0") != 0)
        return false; // not a dotted IPv4 address
    return bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

// Adds 16-bit words as they lie in memory, without swapping; the ones' complement sum allows this
// as long as the result is stored the same way. Carries gather in the upper half of sum until
// Fold, and sum lets a caller continue an earlier part, which must have had an even length. memcpy
// keeps the read valid at an odd address.
uint32_t OnesComplementSum(const uint8_t* p, int length, uint32_t sum)
{
    for (; length > 1; p += 2, length -= 2) {
        uint16_t word;
        std::memcpy(&word, p, 2);
        sum += word;
    }
    if (length == 1)
        sum += *p;
    return sum;
}

// Adds the carries back until none is left, then inverts. One pass may not be enough: 0x2fffe
// becomes 0x10000, then 1, and the answer is 0xfffe.
uint16_t Fold(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

} // namespace

int Socket::create_udt_channel_socket(int port)
{
    return NewUdtSocket(true, port, -1);
}

int Socket::create_udt_listen_socket(int port)
{
    return NewUdtSocket(false, port, 64);
}

int Socket::create_udt_client_socket()
{
    return NewUdtSocket(false, -1, -1);
}

int Socket::get_udt_channel_port(int udt)
{
    sockaddr_in a{};
    return Udt::LocalAddress(udt, a) == 0 ? ntohs(a.sin_port) : -1;
}

uint32_t Socket::get_remote_udt_ip(int udt)
{
    sockaddr_in a{};
    return Udt::PeerAddress(udt, a) == 0 ? ntohl(a.sin_addr.s_addr) : 0;
}

int Socket::get_remote_udt_port(int udt)
{
    sockaddr_in a{};
    return Udt::PeerAddress(udt, a) == 0 ? ntohs(a.sin_port) : 0;
}

int Socket::create_tcp_listen_socket(int port, const std::string& address)
{
    return NewSystemSocket(AF_INET, SOCK_STREAM, 0, [&](int fd) {
        // SO_REUSEADDR has to be set before the bind to have an effect on it; it lets a restarted
        // relay take its port while old connections are still in TIME_WAIT. Non-blocking mode
        // keeps an accept from waiting when a connection has vanished.
        const bool ok = set_reuseaddr(fd) == 0 && set_blocking(fd, false) == 0 &&
                        BindTo(fd, address.empty() ? nullptr : address.c_str(), port) && listen(fd, 64) == 0;
        set_nosignal(fd);
        return ok;
    });
}

int Socket::create_udp_socket(int port, bool blocking)
{
    return NewSystemSocket(AF_INET, SOCK_DGRAM, 0, [&](int fd) {
        const bool ok =
            set_reuseaddr(fd) == 0 && BindTo(fd, nullptr, port) && set_blocking(fd, blocking) == 0;
        set_nosignal(fd);
        return ok;
    });
}

// Binds to port 0, reads back the system's choice and closes the socket. The port is not reserved
// after that, so a caller must be ready for its own bind to fail.
int Socket::get_unused_udp_port()
{
    const int fd = NewSystemSocket(AF_INET, SOCK_DGRAM, 0, [](int fd) {
        return set_blocking(fd, false) == 0 && BindTo(fd, nullptr, 0);
    });
    if (fd < 0)
        return -1;
    const int port = get_socket_port(fd);
    ::close(fd);
    return port;
}

int Socket::get_socket_port(int fd)
{
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    socklen_t length = sizeof a;
    // The family test refuses descriptors of other families, such as IPv6 sockets, whose address
    // does not fit this structure.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0 || a.sin_family != AF_INET)
        return -1;
    return ntohs(a.sin_port);
}

int Socket::set_blocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return -1;
    // Changes only O_NONBLOCK and writes the other status flags back as they were read.
    return fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0 ? 0 : -1;
}

int Socket::set_reuseaddr(int fd)
{
    return SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
}

int Socket::set_recv_timeout(int fd, int ms)
{
    // Splits milliseconds into seconds and microseconds: 1500 gives 1 and 500000. A value of 0
    // means no timeout, so receives wait without limit.
    const timeval tv{ms / 1000, (ms % 1000) * 1000};
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 0 : -1;
}

int Socket::set_ip_ttl(int fd, int ttl)
{
    return SetIntOption(fd, IPPROTO_IP, IP_TTL, ttl);
}

int Socket::set_nosignal(int)
{
    return -1;
}

int Socket::my_send(int fd, const void* data, int length, int flags)
{
    // With MSG_NOSIGNAL, writing to a connection the peer has closed fails with EPIPE instead of
    // raising SIGPIPE, which by default ends the process.
    return static_cast<int>(send(fd, data, length, flags | MSG_NOSIGNAL));
}

int Socket::my_recv(int fd, void* data, int size, int flags)
{
    return static_cast<int>(recv(fd, data, size, flags));
}

int Socket::close_socket(int fd)
{
    return ::close(fd);
}

sockaddr_in Socket::initial_sockaddr(sockaddr_in& address, int family, int port, const char* text)
{
    std::memset(&address, 0, sizeof address);
    address.sin_family = static_cast<sa_family_t>(family);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (text && inet_pton(AF_INET, text, &address.sin_addr) != 1)
        address.sin_addr.s_addr = 0;
    return address;
}

int Socket::create_tcp_socket()
{
    return NewSystemSocket(AF_INET, SOCK_STREAM, 0, [](int fd) {
        const bool ok = set_blocking(fd, false) == 0;
        set_nosignal(fd);
        return ok;
    });
}

int Socket::create_icmp_listen_socket()
{
    // Raw sockets need root or CAP_NET_RAW, so this creator and the two below answer -1 in an
    // ordinary process. What is received here starts with the IP header.
    return NewSystemSocket(AF_INET, SOCK_RAW, IPPROTO_ICMP,
                           [](int fd) { return set_blocking(fd, false) == 0; });
}

// After this the caller supplies the IP header itself in front of each packet it sends.
int Socket::set_hdrincl(int fd)
{
    return SetIntOption(fd, IPPROTO_IP, IP_HDRINCL, 1);
}

int Socket::create_udp_raw_socket()
{
    return NewSystemSocket(AF_INET, SOCK_RAW, IPPROTO_UDP,
                           [](int fd) { return set_hdrincl(fd) == 0 && set_blocking(fd, false) == 0; });
}

int Socket::create_icmp_raw_socket()
{
    // On Linux an IPPROTO_RAW socket can only send; replies have to be read from a socket such as
    // the one create_icmp_listen_socket makes.
    return NewSystemSocket(AF_INET, SOCK_RAW, IPPROTO_RAW,
                           [](int fd) { return set_hdrincl(fd) == 0 && set_blocking(fd, false) == 0; });
}

uint16_t Socket::udp_checksum(const void* data, int length, uint32_t source, uint32_t destination)
{
    // The pseudo-header holds source, destination, a zero byte, the protocol and the UDP length.
    // Its 12 bytes are an even number, so the sum can run on into data without shifting the word
    // boundaries.
    uint8_t pseudo[12];
    std::memcpy(pseudo, &source, 4);
    std::memcpy(pseudo + 4, &destination, 4);
    pseudo[8] = 0;
    pseudo[9] = IPPROTO_UDP;
    const uint16_t udp_length = htons(static_cast<uint16_t>(length));
    std::memcpy(pseudo + 10, &udp_length, 2);
    const uint32_t sum = OnesComplementSum(pseudo, sizeof pseudo, 0);
    return Fold(OnesComplementSum(static_cast<const uint8_t*>(data), length, sum));
}

// The checksum field inside data must be zero while a checksum is being made. Over a header that
// already carries a correct one the answer is 0.
uint16_t Socket::ip_checksum(const void* data, int length)
{
    return Fold(OnesComplementSum(static_cast<const uint8_t*>(data), length, 0));
}

} // namespace LibPunch
