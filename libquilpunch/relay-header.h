#pragma once

#include <cstdint>

namespace LibPunch {

// The service on the server that a relayed connection reaches.
enum SERVICE_ID {
    ID_NOP = 0,
    ID_BHOS = 1,
    ID_BHOS_HTTPS = 2,
    ID_HTTP = 3,
    ID_HTTPS = 4,
    ID_WEBDAV = 5,
    ID_WEBDAV_HTTPS = 6,
    ID_DRIFTVALE = 7,
    ID_UNDEFINED = 255,
};

// What a relay frame asks of its session.
enum RELAY_COMMAND { CMD_NONE = 0, CMD_OPEN = 1, CMD_DATA = 2, CMD_TEARDOWN = 3, CMD_CLOSE = 4 };

// The 8-byte header of a relay frame, in host order; big-endian on the wire:
// session id (2), service id (1), command (1), check (2), payload length (2).
struct udp_relay_header_t {
    uint16_t session_id;
    uint8_t service_id;
    uint8_t command;
    uint16_t check;
    uint16_t length;
};

constexpr int RELAY_HEADER_SIZE = 8;
constexpr int RELAY_MAX_PAYLOAD = 1400;
constexpr int RELAY_MAX_SERVICE = 7;
constexpr int RELAY_MAX_COMMAND = 4;

class UdpRelayHeaderHandler {
public:
    // Writes the 8 header bytes; refuses, writing nothing, a null buffer, a
    // service above 7, a command above 4 or a length above 1400.
    static bool set(uint8_t* buffer, uint16_t session_id, uint8_t service_id, uint8_t command,
                    uint16_t length);
    // Fills header from the 8 bytes (also when it answers false); true only
    // for a service, command and length in range and a matching check.
    static bool parse(const uint8_t* buffer, udp_relay_header_t* header);
    static uint16_t compute_checksum(const udp_relay_header_t& header);
    // Sends a close frame straight on the socket, closes it and answers the
    // send's result. The socket must be out of every epoll set by then.
    static int close_peer(int udt_socket);
};

} // namespace LibPunch
