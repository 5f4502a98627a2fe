// Feeds arbitrary bytes, as the lookup service would answer them, to the
// echo list reader. Every echo server it takes must be dotted IPv4 text.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "libquilpunch/echo-list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LibPunch::IpPortList list;
    const LibPunch::RELAYDAEMON_CODE code =
        LibPunch::ParseEchoList(reinterpret_cast<const char*>(data), size, list);
    if (code != LibPunch::ERR_SUCCESS && !list.empty())
        std::abort();
    for (const LibPunch::IpPortPair& echo : list) {
        in_addr address;
        if (inet_pton(AF_INET, echo.ip.c_str(), &address) != 1)
            std::abort();
    }
    return 0;
}
