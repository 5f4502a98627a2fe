/*
 * Collects received bytes in one linear storage with three cursors, read_cursor <= parse_cursor <=
 * write_cursor. Read appends at the write cursor and moves the parse cursor over a frame once its
 * header is checked and its payload complete; Pop follows with the read cursor. The full flag
 * links the two: Read sets it beyond the mark and Pop clears it on rewinding.
 */
#include "libquilpunch/relay-ring-buffer.h"

#include <algorithm>
#include <cstring>

#include "libquilpunch/byte-order.h"
#include "libquilpunch/udt.h"

namespace LibPunch {

namespace {

int ReceiveFromUdt(int sock, char* data, int size)
{
    const int got = Udt::Recv(sock, data, size);
    if (got > 0)
        return got;
    // The last error tells an idle channel from a broken one, as neither gives a positive count.
    return Udt::LastError() == Udt::ERR_NO_DATA ? 0 : -1;
}

const uint8_t* Bytes(const char* p)
{
    return reinterpret_cast<const uint8_t*>(p);
}

} // namespace

RelayRingBuffer::RelayRingBuffer() : RelayRingBuffer(ReceiveFromUdt) {}

RelayRingBuffer::RelayRingBuffer(Receive receive)
    : receive(std::move(receive)), storage(std::make_unique<char[]>(CAPACITY))
{
}

int RelayRingBuffer::Lacking() const
{
    // With 3 bytes in, 5 are lacking; with a header announcing 100 and 20 bytes in altogether, 8 +
    // 100 - 20 = 88.
    const int have = write_cursor - parse_cursor;
    if (have < RELAY_HEADER_SIZE)
        return RELAY_HEADER_SIZE - have;
    const int length = GetBig16(Bytes(storage.get() + parse_cursor + 6));
    return RELAY_HEADER_SIZE + length - have;
}

int RelayRingBuffer::ReceiveAtEnd(int sock, int wanted)
{
    // Until full is set the parse cursor is at most 9856, so one largest frame of 1408 bytes still
    // ends within the 11264 of the storage.
    const int size = std::min(wanted, CAPACITY - write_cursor);
    if (size <= 0)
        return 0;
    const int got = receive(sock, storage.get() + write_cursor, size);
    if (got > 0)
        write_cursor += std::min(got, size);
    return got > 0 ? std::min(got, size) : got;
}

int RelayRingBuffer::Read(int sock)
{
    if (full)
        return 0;
    // Never more than the frame at the parse cursor lacks: bytes beyond it
    // would belong to a frame whose header nobody has checked yet.
    const int first = ReceiveAtEnd(sock, std::min(RELAY_HEADER_SIZE, Lacking()));
    if (first <= 0)
        return first;
    int answer = first;
    if (write_cursor - parse_cursor >= RELAY_HEADER_SIZE) {
        // Checked before its length is used to receive payload, and parsed again on a call that
        // continues a payload, because the cursor step below needs header.length.
        udp_relay_header_t header;
        if (!UdpRelayHeaderHandler::parse(Bytes(storage.get() + parse_cursor), &header))
            return -1;
        const int rest = Lacking();
        if (rest > 0) {
            const int more = ReceiveAtEnd(sock, rest);
            if (more < 0)
                return -1;
            answer += more;
        }
        // A frame without payload is complete as soon as its header is, so this test also runs
        // when rest was 0.
        if (Lacking() == 0)
            parse_cursor += RELAY_HEADER_SIZE + header.length;
    }
    if (parse_cursor > REWIND_MARK)
        full = true;
    return answer;
}

char* RelayRingBuffer::Pop(udp_relay_header_t* header)
{
    // Only what Read has checked, which ends at the parse cursor.
    if (!header || parse_cursor - read_cursor < RELAY_HEADER_SIZE)
        return nullptr;
    // The answer can be ignored: Read passed this header only after the same check.
    UdpRelayHeaderHandler::parse(Bytes(storage.get() + read_cursor), header);
    const int frame = RELAY_HEADER_SIZE + header->length;
    if (parse_cursor - read_cursor < frame)
        return nullptr;
    char* const payload = storage.get() + read_cursor + RELAY_HEADER_SIZE;
    read_cursor += frame;
    if (read_cursor > REWIND_MARK) {
        // What lies beyond is less than one frame, so it lands well before
        // the payload just handed out.
        const int kept = write_cursor - read_cursor;
        std::memmove(storage.get(), storage.get() + read_cursor, static_cast<size_t>(kept));
        // Rebased while read_cursor still holds the old offset; zeroing that first would leave the
        // parse cursor far beyond the kept bytes.
        parse_cursor -= read_cursor;
        write_cursor = kept;
        read_cursor = 0;
        full = false;
    }
    return payload;
}

} // namespace LibPunch
