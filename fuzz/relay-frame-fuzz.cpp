// Feeds arbitrary bytes, as the server's end of a relay channel would send
// them, to the channel's ring buffer in fuzzer-chosen pieces, and takes out
// every frame it hands over. Each frame handed out must have passed its
// check; every payload byte is read, so that the address sanitizer sees any
// payload reaching outside the buffer's storage.
//
// Input: one byte n (taken modulo 16), n piece sizes of one byte each (0
// stands for 256), then the stream. Without sizes, every receive gets all it
// asks for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "libquilpunch/relay-ring-buffer.h"

using namespace LibPunch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t count = std::min<size_t>(data[0] % 16, size - 1);
    std::vector<size_t> pieces;
    for (size_t i = 0; i < count; ++i)
        pieces.push_back(data[1 + i] == 0 ? 256 : data[1 + i]);
    const uint8_t* stream = data + 1 + count;
    const size_t length = size - 1 - count;

    size_t at = 0, next = 0, left = 0;
    RelayRingBuffer buffer([&](int, char* out, int wanted) {
        if (at == length)
            return 0;
        if (left == 0)
            left = pieces.empty() ? length : pieces[next++ % pieces.size()];
        const size_t n = std::min({static_cast<size_t>(wanted), left, length - at});
        std::copy_n(stream + at, n, out);
        at += n;
        left -= n;
        return static_cast<int>(n);
    });

    unsigned sum = 0;
    for (int round = 0; round < 100000; ++round) {
        const int rc = buffer.Read(0);
        udp_relay_header_t h;
        bool popped = false;
        while (const char* payload = buffer.Pop(&h)) {
            popped = true;
            if (h.check != UdpRelayHeaderHandler::compute_checksum(h) || h.length > RELAY_MAX_PAYLOAD ||
                h.service_id > RELAY_MAX_SERVICE || h.command > RELAY_MAX_COMMAND)
                abort();
            for (int i = 0; i < h.length; ++i)
                sum += static_cast<uint8_t>(payload[i]);
        }
        if (rc < 0 || (rc == 0 && !popped && at == length))
            break;
    }
    return static_cast<int>(sum & 0);
}
