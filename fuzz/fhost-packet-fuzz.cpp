// Feeds arbitrary bytes, as a datagram from the local network, to the LAN
// packet reader, then writes the record it read back out.
//
// Input: the datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "libfindhost/lib/fhost-packet.h"

namespace {

// Every id the packet can carry a member for.
const FHOST_PKT_ID kIds[] = {
    PKT_ID_PACKET_TYPE,
    PKT_ID_FINDHOST_VERSION,
    PKT_ID_NAME,
    PKT_ID_IP,
    PKT_ID_SERIAL,
    PKT_ID_NEW_SERIAL,
    PKT_ID_NEW_PASSWD,
    PKT_ID_NEW_PASSWD_LONG,
    PKT_ID_SRC_NIC_MAC,
    PKT_ID_SERVICE_BITMAP,
    PKT_ID_USER_NAME,
    PKT_ID_NETPRINTER_COUNT,
    PKT_ID_NETPRINTER_BRAND,
    PKT_ID_NETPRINTER_MODEL,
    PKT_ID_NETPRINTER_NAME,
    PKT_ID_NETPRINTER_MODE,
};

template <size_t N>
void RequireZero(const char (&text)[N])
{
    if (strnlen(text, N) == N)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > FHOST_PKT_MAX_SIZE)
        return 0;
    const auto record = std::make_unique<NASINFO>();
    if (FHOSTPacketRead(nullptr, data, static_cast<int>(size), record.get()) <= 0)
        return 0;
    // Every text keeps its terminating zero.
    RequireZero(record->szName);
    RequireZero(record->szSerial);
    RequireZero(record->szNewSerial);
    RequireZero(record->szPasswd);
    RequireZero(record->szUserName);
    for (unsigned i = 0; i < FHOST_NETPRINTER_MAX; ++i)
        RequireZero(record->NetPrntrInfo.szNPName[i]);
    if (record->NetPrntrInfo.cElement > FHOST_NETPRINTER_MAX)
        abort();

    FHOSTSEND send{};
    send.pnasInfo = record.get();
    for (const FHOST_PKT_ID id : kIds)
        send.rgPktID[send.nPktID++] = id;
    int out_size = 16;
    unsigned char* out = static_cast<unsigned char*>(malloc(out_size));
    const int written = FHOSTPacketWrite(nullptr, &out, &out_size, &send);
    if (written > out_size)
        abort();
    free(out);
    return 0;
}
