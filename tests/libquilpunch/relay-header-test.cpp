/*
 * Checks the 8-byte relay header in both directions: set against bytes spelt out here, and parse
 * against good, broken and random input. The check field is the XOR of session, service, command,
 * length and a constant from the build setting. Both functions accept services up to 7, commands
 * up to 4 and lengths up to 1400, and both refuse a null buffer.
 */
#include "libquilpunch/relay-header.h"

#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

using namespace LibPunch;

namespace {

// Read from the build setting, as the servers' relay end is configured.
constexpr uint16_t C = DV_RELAY_CHECK_CONSTANT;

// Lays out session, service, command, check and length, high byte first. The check is taken as
// given and not computed, so a caller can also ask for a wrong one.
std::vector<uint8_t> Frame(uint16_t session, uint8_t service, uint8_t command, uint16_t check,
                           uint16_t length)
{
    return {uint8_t(session >> 8), uint8_t(session),     service,        command, uint8_t(check >> 8),
            uint8_t(check),        uint8_t(length >> 8), uint8_t(length)};
}

// In the first header session 1 and command 1 cancel out in the XOR, which leaves 7 ^ C. The
// second uses the largest length, 1400 or 0x0578, written as 05 78, and a session whose two bytes
// differ, so swapped bytes would show.
TEST(RelayHeaderTest, WritesTheHeaderBigEndianWithItsCheck)
{
    uint8_t buffer[8];
    ASSERT_TRUE(UdpRelayHeaderHandler::set(buffer, 1, ID_DRIFTVALE, CMD_OPEN, 0));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), Frame(1, 7, 1, 7 ^ C, 0));

    ASSERT_TRUE(UdpRelayHeaderHandler::set(buffer, 0x1234, 3, CMD_DATA, 1400));
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), Frame(0x1234, 3, 2, 0x1234 ^ 3 ^ 2 ^ 1400 ^ C, 1400));
    udp_relay_header_t h;
    ASSERT_TRUE(UdpRelayHeaderHandler::parse(buffer, &h));
    EXPECT_EQ(h.session_id, 0x1234);
    EXPECT_EQ(h.service_id, 3);
    EXPECT_EQ(h.command, CMD_DATA);
    EXPECT_EQ(h.length, 1400);
    EXPECT_EQ(h.check, UdpRelayHeaderHandler::compute_checksum(h));
}

TEST(RelayHeaderTest, TheCloseFrame)
{
    // Session, service and length are all 0, so the check is just the command, 4, combined with
    // the constant.
    const std::vector<uint8_t> close = Frame(0, 0, 4, 4 ^ C, 0);
    udp_relay_header_t h;
    ASSERT_TRUE(UdpRelayHeaderHandler::parse(close.data(), &h));
    EXPECT_EQ(h.command, CMD_CLOSE);
    uint8_t built[8];
    ASSERT_TRUE(UdpRelayHeaderHandler::set(built, 0, ID_NOP, CMD_CLOSE, 0));
    EXPECT_EQ(std::vector<uint8_t>(built, built + 8), close);
}

// The first three cases each go one past a single limit: service 8, command 5, length 1401. The
// 0xAA fill would reveal a header written in part before the refusal.
TEST(RelayHeaderTest, SetRefusesOutOfRangeFieldsAndWritesNothing)
{
    struct Refused {
        uint8_t service, command;
        uint16_t length;
    };
    for (const Refused& r :
         {Refused{8, 2, 0}, Refused{7, 5, 0}, Refused{7, 2, 1401}, Refused{255, 255, 65535}}) {
        uint8_t buffer[8];
        std::memset(buffer, 0xAA, sizeof buffer);
        EXPECT_FALSE(UdpRelayHeaderHandler::set(buffer, 1, r.service, r.command, r.length));
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), std::vector<uint8_t>(8, 0xAA));
    }
    EXPECT_FALSE(UdpRelayHeaderHandler::set(nullptr, 1, 7, 2, 10));
    udp_relay_header_t h;
    EXPECT_FALSE(UdpRelayHeaderHandler::parse(nullptr, &h));
}

TEST(RelayHeaderTest, ParseRefusesEachBrokenField)
{
    // The first three carry the check that fits their own fields, so only the range test can
    // refuse them; the last has valid fields and only its check is wrong.
    const std::vector<uint8_t> refused[] = {
        Frame(1, 7, 2, 1 ^ 7 ^ 2 ^ 1401 ^ C, 1401), // too long
        Frame(1, 7, 5, 1 ^ 7 ^ 5 ^ 0 ^ C, 0),       // no such command
        Frame(1, 8, 2, 1 ^ 8 ^ 2 ^ 0 ^ C, 0),       // no such service
        Frame(1, 7, 2, (1 ^ 7 ^ 2 ^ 0 ^ C) ^ 1, 0), // check off by a bit
    };
    for (const auto& frame : refused) {
        udp_relay_header_t h;
        EXPECT_FALSE(UdpRelayHeaderHandler::parse(frame.data(), &h));
    }
}

// Any 8 bytes: parse agrees with the rule, computed here from the bytes.
TEST(RelayHeaderTest, ParseOfAnyEightBytesFollowsTheRule)
{
    // A fixed seed gives the same bytes on each run, so the index printed at a failure can be
    // reproduced.
    std::mt19937 random(38);
    for (int i = 0; i < 200000; ++i) {
        uint8_t b[8];
        for (uint8_t& x : b)
            x = static_cast<uint8_t>(random());
        // Left to chance, a check fits once in 65536, about three times in the whole run.
        if (i % 4 == 0) { // a quarter with a matching check, so the range tests are reached
            const uint16_t check = ((b[0] << 8 | b[1]) ^ b[2] ^ b[3] ^ (b[6] << 8 | b[7]) ^ C) & 0xffff;
            b[4] = uint8_t(check >> 8);
            b[5] = uint8_t(check);
        }
        // Held as int, so the comparison with the masked XOR is between plain values from 0 to
        // 65535.
        const int session = b[0] << 8 | b[1], length = b[6] << 8 | b[7], check = b[4] << 8 | b[5];
        const bool expected = b[2] <= 7 && b[3] <= 4 && length <= 1400 &&
                              check == ((session ^ b[2] ^ b[3] ^ length ^ C) & 0xffff);
        udp_relay_header_t h;
        ASSERT_EQ(UdpRelayHeaderHandler::parse(b, &h), expected) << i;
    }
}

} // namespace
