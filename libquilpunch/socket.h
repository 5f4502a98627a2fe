#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace LibPunch {

// How the relay makes and tunes its sockets: UDT sockets for the channel to
// the server, system sockets (TCP, UDP, raw) for everything else. IPv4 only.
// A creator answers a fully set-up socket or -1, having closed what it made.
class Socket {
public:
    // UDT sockets, all with the relay's options; -1 on failure.
    static int create_udt_channel_socket(int port); // rendezvous, bound to 0.0.0.0:port
    static int create_udt_listen_socket(int port);  // bound to 0.0.0.0:port, listening
    static int create_udt_client_socket();          // not bound
    static int get_udt_channel_port(int udt);       // host order, or -1
    static uint32_t get_remote_udt_ip(int udt);     // host order, 0 on error
    static int get_remote_udt_port(int udt);        // host order, 0 on error

    // An empty address listens on every interface; port 0 lets the system pick.
    static int create_tcp_listen_socket(int port, const std::string& address);
    static int create_udp_socket(int port, bool blocking);
    static int get_unused_udp_port();
    static int get_socket_port(int fd);
    static int set_blocking(int fd, bool blocking);
    static int set_reuseaddr(int fd);
    static int set_recv_timeout(int fd, int ms);
    static int set_ip_ttl(int fd, int ttl);
    // Always -1: SIGPIPE is kept away by my_send instead, and the creators
    // call this without looking at its answer.
    static int set_nosignal(int fd);
    static int my_send(int fd, const void* data, int length, int flags);
    static int my_recv(int fd, void* data, int size, int flags);
    static int close_socket(int fd);
    static sockaddr_in initial_sockaddr(sockaddr_in& address, int family, int port, const char* text);
    static int create_tcp_socket();
    static int create_icmp_listen_socket();
    static int set_hdrincl(int fd);
    static int create_udp_raw_socket();
    static int create_icmp_raw_socket();

    // RFC 768 over the UDP header and payload, with the pseudo-header of the
    // two addresses as stored (network order).
    static uint16_t udp_checksum(const void* data, int length, uint32_t source, uint32_t destination);
    // RFC 1071; the result is in memory order, ready to store.
    static uint16_t ip_checksum(const void* data, int length);
};

} // namespace LibPunch
