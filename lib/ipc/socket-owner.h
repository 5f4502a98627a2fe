#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// Who holds the far end of a TCP connection on this machine, read from the
// kernel's socket tables. Unlike a Unix socket, TCP records no credentials of
// the peer, but the table entry of the peer's own socket carries the user
// that created it.
namespace SocketOwner {

// Both ends of a connection as seen from the end we hold. Addresses are in
// network byte order (4 bytes for IPv4, 16 for IPv6); ports in host order.
struct Tuple {
    int family = 0;
    uint8_t self_addr[16] = {};
    uint16_t self_port = 0;
    uint8_t peer_addr[16] = {};
    uint16_t peer_port = 0;
};

// Reads the tuple of the connected TCP socket fd. An IPv4 peer reached
// through an IPv6 socket is given as IPv4, which is how its table entry
// reads. 0, or a negative errno (-EAFNOSUPPORT for anything but IP).
int GetTuple(int fd, Tuple& tuple);

// The user of the socket whose own end is the tuple's peer end, by one
// sock_diag query over netlink. 0; -ENOENT when no process holds such a
// socket any more (gone, or closed and waiting out its time); another
// negative errno when the kernel could not be asked.
int OwnerByDiag(const Tuple& tuple, uid_t& uid);

// The same answer from the text tables "tcp" and "tcp6" under proc_net_dir,
// for kernels without sock_diag.
int OwnerByProcNet(const Tuple& tuple, uid_t& uid, const std::string& proc_net_dir = "/proc/net");

// The diag answer, or the table files' when diag gives none.
int Owner(const Tuple& tuple, uid_t& uid);

} // namespace SocketOwner
