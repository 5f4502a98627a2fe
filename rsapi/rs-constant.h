#pragma once

#include <cstddef>
#include <cstdint>

namespace rsapi {

// Magic numbers and command codes of the signature and delta files (the
// published rsync delta formats with MD4 strong sums).
struct RSConstant {
    static constexpr uint32_t MAGIC_SIGNATURE = 0x72730136;
    static constexpr uint32_t MAGIC_DELTA = 0x72730236;

    static constexpr uint8_t OP_END = 0x00;
    static constexpr uint8_t OP_LITERAL_N1 = 0x41;
    static constexpr uint8_t OP_LITERAL_N2 = 0x42;
    static constexpr uint8_t OP_LITERAL_N4 = 0x43;
    static constexpr uint8_t OP_LITERAL_N8 = 0x44;
    static constexpr uint8_t OP_COPY_N1_N1 = 0x45;
    static constexpr uint8_t OP_COPY_N2_N1 = 0x49;
    static constexpr uint8_t OP_COPY_N4_N1 = 0x4D;
    static constexpr uint8_t OP_COPY_N8_N1 = 0x51;

    // What a signature header may ask for. A block of more than 1 MiB finds
    // no match a smaller one would miss, yet the delta keeps a whole block
    // of the new file in memory per window: a server's signature naming 4 GiB
    // blocks would have it hold the whole file. The strong sum is a prefix
    // of an MD4 digest.
    static constexpr uint32_t MAX_BLOCK_SIZE = 1024 * 1024;
    static constexpr uint32_t MIN_HASH_SIZE = 1;
    static constexpr uint32_t MAX_HASH_SIZE = 16;

    enum Kind { KIND_END = 0, KIND_LITERAL = 1, KIND_COPY = 2, KIND_RESERVED = 3 };

    // One row of the command table: the kind, the length carried by the
    // opcode itself (short literals), and the widths of the parameters.
    struct CmdInfo {
        uint8_t type;
        uint8_t immediate;
        uint8_t len_1;
        uint8_t len_2;
    };
    static CmdInfo getInfo(uint8_t opcode);

    // Longest command headers the writers below produce.
    static constexpr size_t MAX_LITERAL_HEADER = 9;
    static constexpr size_t MAX_COPY_COMMAND = 17;

    // Each number goes out in the narrowest of 1, 2, 4 or 8 bytes that holds
    // it; a literal of 1 to 64 bytes is the opcode alone. Both return the
    // bytes written to out.
    static size_t writeLiteralHeader(uint64_t length, uint8_t* out);
    static size_t writeCopyCommand(uint64_t offset, uint64_t length, uint8_t* out);
};

} // namespace rsapi
