/*
 * Builds and checks the relay's fixed-size commands. OrderHandler::set fills a command in host
 * order, sums it, encrypts the payload if asked and swaps to wire order last; get undoes this
 * through parse and then verifies length and checksum.
 */
#include "libquilpunch/order-handler.h"

#include <arpa/inet.h>

#include <cstring>

#include "libquilpunch/data-crypto.h"

namespace LibPunch {

namespace {

// Between wire and host order, either way: the swap is its own inverse.
void SwapOrder(command_t& c)
{
    c.code = ntohl(c.code);
    c.length = ntohs(c.length);
    c.checksum = ntohs(c.checksum);
    c.random1 = ntohs(c.random1);
    c.random2 = ntohs(c.random2);
    c.random3 = ntohs(c.random3);
}

} // namespace

uint16_t OrderHandler::compute_checksum(const command_t& c)
{
    // Covers the plain payload and host-order fields, so it is taken before encryption and after
    // decryption. Only the low 16 bits of the sum are kept.
    unsigned sum = c.version + c.length + (c.code & 0xffff) + c.option + c.random1 + c.random2 + c.random3;
    // A received length may exceed the payload, so the count is capped to keep the reads inside
    // the array.
    const int counted = c.length < COMMAND_PAYLOAD_SIZE ? c.length : COMMAND_PAYLOAD_SIZE;
    for (int i = 0; i < counted; ++i)
        sum += c.payload[i];
    return static_cast<uint16_t>(sum);
}

bool OrderHandler::set(command_t& command, COMMAND_CODE code, const uint8_t* data, int length,
                       COMMAND_OPTION option)
{
    // The cast turns a negative length into a huge one, -1 into 4294967295, so one comparison
    // refuses both ends.
    if (static_cast<unsigned>(length) > COMMAND_PAYLOAD_SIZE || (length > 0 && !data))
        return false;
    // Built in a local, so command stays unchanged when encryption fails; the zeroing also gives
    // payload bytes past length a fixed value.
    command_t c;
    std::memset(&c, 0, sizeof c);
    c.version = COMMAND_VERSION;
    c.code = code;
    c.length = static_cast<uint16_t>(length);
    c.option = option;
    c.random1 = static_cast<uint16_t>(MyRand());
    c.random2 = static_cast<uint16_t>(MyRand());
    c.random3 = static_cast<uint16_t>(MyRand());
    if (length > 0)
        std::memcpy(c.payload, data, static_cast<size_t>(length));
    c.checksum = compute_checksum(c);
    if ((option & OPTION_ENCRYPTED) &&
        DataCrypto(c.payload, c.random1, c.random2, c.random3, CRYPTO_ENCRYPT) != 0)
        return false;
    SwapOrder(c);
    command = c;
    return true;
}

void OrderHandler::parse(command_t& c)
{
    // Swapped first, because DataCrypto needs the random values in the host order that set used.
    SwapOrder(c);
    if (c.option & OPTION_ENCRYPTED)
        DataCrypto(c.payload, c.random1, c.random2, c.random3, CRYPTO_DECRYPT);
}

bool OrderHandler::get(command_t& c)
{
    parse(c);
    return c.length <= COMMAND_PAYLOAD_SIZE && c.checksum == compute_checksum(c);
}

bool OrderHandler::compare(const command_t& a, const command_t& b)
{
    // Random values and checksum are left out, as each set draws new ones; the payloads must both
    // be decrypted for equal content to match.
    return a.version == b.version && a.code == b.code && a.length == b.length &&
           std::memcmp(a.payload, b.payload, sizeof a.payload) == 0;
}

} // namespace LibPunch
