#pragma once

#include <functional>
#include <memory>

#include "libquilpunch/relay-header.h"

namespace LibPunch {

// Cuts the byte stream received on the channel into relay frames. Read
// takes at most the rest of one frame per call and checks each header once
// it is whole; Pop hands out only checked frames, in place. The storage
// holds eight frames of the largest size; once more than seven are parsed
// Read waits for Pop to hand them out, and the storage starts over at its
// beginning when Pop has passed that mark.
class RelayRingBuffer {
public:
    static constexpr int CAPACITY = 8 * (RELAY_HEADER_SIZE + RELAY_MAX_PAYLOAD);    // 11264
    static constexpr int REWIND_MARK = 7 * (RELAY_HEADER_SIZE + RELAY_MAX_PAYLOAD); // 9856

    // Receives up to size bytes from the socket: the count (above 0), 0 when
    // nothing is waiting, -1 on any other failure.
    using Receive = std::function<int(int sock, char* data, int size)>;

    // Receives from a non-blocking UDT socket.
    RelayRingBuffer();
    explicit RelayRingBuffer(Receive receive);
    RelayRingBuffer(const RelayRingBuffer&) = delete;
    RelayRingBuffer& operator=(const RelayRingBuffer&) = delete;

    // The bytes received, 0 when nothing was waiting or the storage is full,
    // -1 for a receive failure or a header that fails its check.
    int Read(int sock);
    // The payload of the next whole frame, header filled in, or null. It
    // stays valid until the next Read.
    char* Pop(udp_relay_header_t* header);

private:
    // What the frame at the parse cursor still lacks, as far as is known:
    // the rest of its header, or once that is in the rest of its payload.
    int Lacking() const;
    int ReceiveAtEnd(int sock, int wanted);

    Receive receive;
    std::unique_ptr<char[]> storage;
    bool full = false;
    int read_cursor = 0;
    int write_cursor = 0;
    int parse_cursor = 0;
};

} // namespace LibPunch
