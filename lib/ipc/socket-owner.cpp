#include "lib/ipc/socket-owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "libquilcat/lib/io/unique-fd.h"

using DriftvaleApplication::UniqueFd;

namespace SocketOwner {

namespace {

size_t AddrLen(int family)
{
    return family == AF_INET ? 4 : 16;
}

// Fills addr and port from a socket address; false for a family that is not IP.
bool FromSockaddr(const sockaddr_storage& ss, int& family, uint8_t* addr, uint16_t& port)
{
    if (ss.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(ss);
        family = AF_INET;
        std::memcpy(addr, &in.sin_addr, 4);
        port = ntohs(in.sin_port);
        return true;
    }
    if (ss.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(ss);
        port = ntohs(in6.sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            family = AF_INET;
            std::memcpy(addr, in6.sin6_addr.s6_addr + 12, 4);
        } else {
            family = AF_INET6;
            std::memcpy(addr, &in6.sin6_addr, 16);
        }
        return true;
    }
    return false;
}

// A socket that is closed but still in the table (a time-wait entry, or an
// orphan flushing its last bytes) has no inode; its user field is then 0 or
// stale, which must never pass for root.
int Found(uint32_t entry_uid, unsigned long inode, uid_t& uid)
{
    if (inode == 0) {
        return -ENOENT;
    }
    uid = static_cast<uid_t>(entry_uid);
    return 0;
}

// /proc prints each 32-bit word of an address as the host-order value of its
// bytes in memory, as 8 hexadecimal digits.
bool ParseProcAddr(const char* hex, size_t len, uint8_t* out)
{
    if (len % 8 != 0 || len > 32) {
        return false;
    }
    for (size_t w = 0; w < len / 8; ++w) {
        char digits[9] = {};
        std::memcpy(digits, hex + w * 8, 8);
        char* end = nullptr;
        const uint32_t word = static_cast<uint32_t>(std::strtoul(digits, &end, 16));
        if (end != digits + 8) {
            return false;
        }
        std::memcpy(out + w * 4, &word, 4);
    }
    return true;
}

// One endpoint field "ADDR:PORT" of a table line.
bool ParseProcEndpoint(const char* field, size_t addr_len, uint8_t* addr, uint16_t& port)
{
    const char* const colon = std::strchr(field, ':');
    if (colon == nullptr || static_cast<size_t>(colon - field) != addr_len * 2 ||
        !ParseProcAddr(field, addr_len * 2, addr)) {
        return false;
    }
    char* end = nullptr;
    const unsigned long p = std::strtoul(colon + 1, &end, 16);
    if (end == colon + 1 || p > 0xffff) {
        return false;
    }
    port = static_cast<uint16_t>(p);
    return true;
}

struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

int GetTuple(int fd, Tuple& tuple)
{
    sockaddr_storage self{};
    sockaddr_storage peer{};
    socklen_t len = sizeof self;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0) {
        return -errno;
    }
    len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
        return -errno;
    }
    int self_family = 0;
    int peer_family = 0;
    if (!FromSockaddr(self, self_family, tuple.self_addr, tuple.self_port) ||
        !FromSockaddr(peer, peer_family, tuple.peer_addr, tuple.peer_port) || self_family != peer_family) {
        return -EAFNOSUPPORT;
    }
    tuple.family = self_family;
    return 0;
}

int OwnerByDiag(const Tuple& tuple, uid_t& uid)
{
    const UniqueFd nl(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!nl) {
        return -errno;
    }
    // The kernel answers within the request; the limit only guards against
    // a kernel that never does.
    const timeval limit{1, 0};
    setsockopt(nl.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 req;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.req.sdiag_family = static_cast<uint8_t>(tuple.family);
    request.req.sdiag_protocol = IPPROTO_TCP;
    request.req.idiag_states = ~0u;
    // Without NLM_F_DUMP this is an exact lookup: "src" is the wanted
    // socket's own end, which is the peer end of ours.
    request.req.id.idiag_sport = htons(tuple.peer_port);
    request.req.id.idiag_dport = htons(tuple.self_port);
    std::memcpy(request.req.id.idiag_src, tuple.peer_addr, AddrLen(tuple.family));
    std::memcpy(request.req.id.idiag_dst, tuple.self_addr, AddrLen(tuple.family));
    request.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(nl.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof request)) {
        return -errno;
    }
    alignas(nlmsghdr) char buf[8192];
    const ssize_t n = recv(nl.get(), buf, sizeof buf, 0);
    if (n < 0) {
        return -errno;
    }
    // A message counts only when it lies whole within the bytes read; the
    // next one starts at its aligned end, which may pass the last byte.
    const size_t got = static_cast<size_t>(n);
    size_t at = 0;
    while (got - at >= sizeof(nlmsghdr)) {
        auto* const h = reinterpret_cast<nlmsghdr*>(buf + at);
        if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > got - at) {
            break;
        }
        if (h->nlmsg_type == NLMSG_ERROR) {
            const auto* const e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            return e->error < 0 ? e->error : -EPROTO;
        }
        if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* const m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            return Found(m->idiag_uid, m->idiag_inode, uid);
        }
        at += std::min<size_t>(NLMSG_ALIGN(h->nlmsg_len), got - at);
    }
    return -EPROTO;
}

int OwnerByProcNet(const Tuple& tuple, uid_t& uid, const std::string& proc_net_dir)
{
    const std::string path = proc_net_dir + (tuple.family == AF_INET ? "/tcp" : "/tcp6");
    const std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "re"));
    if (!f) {
        return -errno;
    }
    const size_t addr_len = AddrLen(tuple.family);
    char line[512];
    // The first line names the columns.
    if (std::fgets(line, sizeof line, f.get()) == nullptr) {
        return -EPROTO;
    }
    while (std::fgets(line, sizeof line, f.get()) != nullptr) {
        char local[64];
        char remote[64];
        unsigned int entry_uid = 0;
        unsigned long inode = 0;
        // sl local remote st tx:rx tr:when retrnsmt uid timeout inode
        if (std::sscanf(line, " %*s %63s %63s %*s %*s %*s %*s %u %*s %lu", local, remote, &entry_uid,
                        &inode) != 4) {
            continue;
        }
        uint8_t laddr[16];
        uint8_t raddr[16];
        uint16_t lport = 0;
        uint16_t rport = 0;
        if (!ParseProcEndpoint(local, addr_len, laddr, lport) ||
            !ParseProcEndpoint(remote, addr_len, raddr, rport)) {
            continue;
        }
        if (lport == tuple.peer_port && rport == tuple.self_port &&
            std::memcmp(laddr, tuple.peer_addr, addr_len) == 0 &&
            std::memcmp(raddr, tuple.self_addr, addr_len) == 0) {
            return Found(entry_uid, inode, uid);
        }
    }
    return -ENOENT;
}

int Owner(const Tuple& tuple, uid_t& uid)
{
    // A kernel without the TCP diag handler also answers -ENOENT, so every
    // failure asks the tables; they agree with diag on a closed peer.
    if (OwnerByDiag(tuple, uid) == 0) {
        return 0;
    }
    return OwnerByProcNet(tuple, uid);
}

} // namespace SocketOwner
