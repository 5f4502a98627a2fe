#include "rsapi/rs-constant.h"

#include "rsapi/big-endian.h"

namespace rsapi {

namespace {

const uint8_t kMaxImmediateLiteral = 0x40;
const uint8_t kLastCopy = 0x54;

// Index 0..3 for a width of 1, 2, 4 or 8 bytes.
size_t widthIndex(uint64_t value)
{
    if (value < 0x100)
        return 0;
    if (value < 0x10000)
        return 1;
    if (value <= 0xffffffffu)
        return 2;
    return 3;
}

} // namespace

RSConstant::CmdInfo RSConstant::getInfo(uint8_t opcode)
{
    if (opcode == OP_END)
        return {KIND_END, 0, 0, 0};
    if (opcode <= kMaxImmediateLiteral)
        return {KIND_LITERAL, opcode, 0, 0};
    if (opcode <= OP_LITERAL_N8)
        return {KIND_LITERAL, 0, static_cast<uint8_t>(1u << (opcode - OP_LITERAL_N1)), 0};
    if (opcode <= kLastCopy) {
        const unsigned code = opcode - OP_COPY_N1_N1;
        return {KIND_COPY, 0, static_cast<uint8_t>(1u << (code / 4)), static_cast<uint8_t>(1u << (code % 4))};
    }
    return {KIND_RESERVED, 0, 0, 0};
}

size_t RSConstant::writeLiteralHeader(uint64_t length, uint8_t* out)
{
    if (length > 0 && length <= kMaxImmediateLiteral) {
        out[0] = static_cast<uint8_t>(length);
        return 1;
    }
    const size_t w = widthIndex(length);
    out[0] = static_cast<uint8_t>(OP_LITERAL_N1 + w);
    storeBigEndian(length, size_t{1} << w, out + 1);
    return 1 + (size_t{1} << w);
}

size_t RSConstant::writeCopyCommand(uint64_t offset, uint64_t length, uint8_t* out)
{
    const size_t wo = widthIndex(offset);
    const size_t wl = widthIndex(length);
    out[0] = static_cast<uint8_t>(OP_COPY_N1_N1 + 4 * wo + wl);
    storeBigEndian(offset, size_t{1} << wo, out + 1);
    storeBigEndian(length, size_t{1} << wl, out + 1 + (size_t{1} << wo));
    return 1 + (size_t{1} << wo) + (size_t{1} << wl);
}

} // namespace rsapi
