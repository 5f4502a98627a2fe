/*
 * Builds, checks and reads the 8-byte header in front of a relay payload, and sends the parting
 * frame on a channel being closed. set and parse apply the same limits and the same check, so what
 * one builds the other accepts. No state is kept between calls.
 */
#include "libquilpunch/relay-header.h"

#include "libquilpunch/byte-order.h"
#include "libquilpunch/udt.h"

namespace LibPunch {

// Both ends of a channel must use the same value, so it is a build setting.
static_assert(DV_RELAY_CHECK_CONSTANT >= 0 && DV_RELAY_CHECK_CONSTANT <= 0xffff, "a 16-bit constant");

// XORs the four other fields with the build constant and leaves h.check out, so set can call it
// while check is still 0 and parse once it is filled. Session 5, service 3, command 2 and length
// 100 give 96 before the constant is mixed in.
uint16_t UdpRelayHeaderHandler::compute_checksum(const udp_relay_header_t& h)
{
    return static_cast<uint16_t>(h.session_id ^ h.service_id ^ h.command ^ h.length ^
                                 DV_RELAY_CHECK_CONSTANT);
}

bool UdpRelayHeaderHandler::set(uint8_t* buffer, uint16_t session_id, uint8_t service_id, uint8_t command,
                                uint16_t length)
{
    if (!buffer || service_id > RELAY_MAX_SERVICE || command > RELAY_MAX_COMMAND ||
        length > RELAY_MAX_PAYLOAD)
        return false;
    udp_relay_header_t h{session_id, service_id, command, 0, length};
    h.check = compute_checksum(h);
    PutBig16(buffer, h.session_id);
    buffer[2] = h.service_id;
    buffer[3] = h.command;
    PutBig16(buffer + 4, h.check);
    PutBig16(buffer + 6, h.length);
    return true;
}

bool UdpRelayHeaderHandler::parse(const uint8_t* buffer, udp_relay_header_t* header)
{
    if (!buffer || !header)
        return false;
    header->session_id = GetBig16(buffer);
    header->service_id = buffer[2];
    header->command = buffer[3];
    header->check = GetBig16(buffer + 4);
    header->length = GetBig16(buffer + 6);
    return header->service_id <= RELAY_MAX_SERVICE && header->command <= RELAY_MAX_COMMAND &&
           header->length <= RELAY_MAX_PAYLOAD && header->check == compute_checksum(*header);
}

int UdpRelayHeaderHandler::close_peer(int udt_socket)
{
    uint8_t frame[RELAY_HEADER_SIZE];
    set(frame, 0, ID_NOP, CMD_CLOSE, 0);
    // The frame has to go out before the close, after which the socket can no longer send.
    const int sent = Udt::Send(udt_socket, frame, sizeof frame);
    Udt::Close(udt_socket);
    return sent;
}

} // namespace LibPunch
