#pragma once

#include <cstddef>
#include <cstdint>

namespace LibPunch {

// What a punch command asks the echo server for.
enum COMMAND_CODE : uint32_t { CODE_PUNCH = 1, CODE_PUNCH_OTHER = 2 };
// Bit 0: the payload field travels encrypted.
enum COMMAND_OPTION : uint8_t { OPTION_PLAIN = 0, OPTION_ENCRYPTED = 1 };

constexpr int COMMAND_VERSION = 2;
constexpr int COMMAND_PAYLOAD_SIZE = 128;

// The 148-byte punch command, laid out as on the wire. Its multi-byte fields
// are big-endian once set has built it and in host order once parse has read it.
struct command_t {
    uint8_t version;
    uint8_t reserved1[3];
    uint32_t code;
    uint16_t length;
    uint16_t checksum;
    uint8_t option;
    uint8_t reserved2;
    uint16_t random1;
    uint16_t random2;
    uint16_t random3;
    uint8_t payload[COMMAND_PAYLOAD_SIZE];
};
static_assert(sizeof(command_t) == 148, "the wire size");
static_assert(offsetof(command_t, code) == 4 && offsetof(command_t, option) == 12 &&
                  offsetof(command_t, random1) == 14 && offsetof(command_t, payload) == 20,
              "the wire layout");

class OrderHandler {
public:
    // Builds a command ready to send, with three fresh random values (MyRand);
    // refuses more than 128 bytes, leaving command untouched.
    static bool set(command_t& command, COMMAND_CODE code, const uint8_t* data, int length,
                    COMMAND_OPTION option);
    // Turns a received command to host order and decrypts it when it says so.
    static void parse(command_t& command);
    // parse, then whether the length is in range and the checksum matches.
    static bool get(command_t& command);
    // On a host-order command.
    static uint16_t compute_checksum(const command_t& command);
    // Same version, code, length and 128 payload bytes.
    static bool compare(const command_t& a, const command_t& b);
};

} // namespace LibPunch
