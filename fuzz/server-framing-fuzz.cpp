// Feeds arbitrary bytes, as a storage server would send them, to the
// readers of the request header, var data, strings and typed sections, over
// a real channel on a Unix socket pair. Which readers run, in which order, is
// part of the input, so the fuzzer finds the layouts the replies use.
//
// Input: a count byte n (taken modulo 32), n bytes naming the reads after
// the header, then the bytes the server sends.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz-support.h"
#include "lib/channel/channel.h"
#include "lib/server-protocol/proto-common.h"
#include "lib/server-protocol/proto-section.h"
#include "ustring/ustring.h"

namespace {

// One read, chosen by a script byte: below 64 the section of that id in the
// form its layout has, 64 to 127 the same id as a bounded buffer or an
// obfuscated text, from 128 on the plain framing readers. Negative when the
// read failed, which ends a connection.
int ReadOne(Channel& ch, uint8_t op)
{
    if (op < 64) {
        const SYNC_SECTION_ATTR_tag* const attr = ProtoGetSecAttr(op);
        switch (attr == nullptr ? 1 : attr->len) {
        case 1: {
            uint8_t v = 0;
            return ProtoReadSection(ch, op, v);
        }
        case 2: {
            uint16_t v = 0;
            return ProtoReadSection(ch, op, v);
        }
        case 4: {
            uint32_t v = 0;
            return ProtoReadSection(ch, op, v);
        }
        case 8: {
            uint64_t v = 0;
            return ProtoReadSection(ch, op, v);
        }
        default: {
            ustring s;
            return ProtoReadSection(ch, op, s);
        }
        }
    }
    if (op < 128) {
        const unsigned char id = op & 63;
        if (op & 1) {
            ustring s;
            return ProtoReadDecSection(ch, id, s);
        }
        char buf[300];
        unsigned int len = 0;
        return ProtoReadSection(ch, id, buf, sizeof buf, len);
    }
    switch (op & 3) {
    case 0: {
        unsigned short len = 0;
        unsigned char cmd = 0;
        unsigned char version = 0;
        return ProtoReadHeader(ch, len, cmd, version);
    }
    case 1: {
        std::string s;
        return ProtoReadString(ch, s);
    }
    case 2: {
        ustring s;
        return ProtoReadDecString(ch, s);
    }
    default: {
        char buf[64];
        return ProtoReadVarData(ch, buf, sizeof buf);
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const size_t steps = data[0] % 32;
    if (size < 1 + steps) {
        return 0;
    }
    const uint8_t* const script = data + 1;
    dvfuzz::FedSocket socket(data + 1 + steps, size - 1 - steps);
    if (!socket.ok()) {
        return 0;
    }
    Channel ch;
    ch.SetTimeout(5);
    if (ch.Open(socket.release(), false) != 0) {
        return 0;
    }
    unsigned short len = 0;
    unsigned char cmd = 0;
    unsigned char version = 0;
    if (ProtoReadHeader(ch, len, cmd, version) < 0) {
        return 0;
    }
    for (size_t i = 0; i < steps; ++i) {
        if (ReadOne(ch, script[i]) < 0) {
            break;
        }
    }
    return 0;
}
