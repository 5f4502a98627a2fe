// Feeds arbitrary bytes, as a storage server would answer "get_link", to
// the stream and then to BuildShareLink, which turns the reply into a link.
#include <cstddef>
#include <cstdint>
#include <string>

#include <QString>

#include "fuzz/fuzz-support.h"
#include "lib/channel/channel.h"
#include "protocol/pobject.h"
#include "protocol/pstream.h"
#include "ui-client/ui-client2/downloads/share-link.h"

namespace {

constexpr size_t kMaxInput = 65536;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) {
        return 0;
    }
    static const std::string received = dvfuzz::ScratchDir();
    dvfuzz::FedSocket socket(data, size);
    if (!socket.ok()) {
        return 0;
    }
    Channel channel;
    channel.SetTimeout(5);
    if (channel.Open(socket.release(), true) == 0) {
        PStream stream;
        stream.SetDefaultRecvLocation(received);
        PObject reply;
        if (stream.Recv(channel, reply) == 0) {
            QString link;
            BuildShareLink(reply, QStringLiteral("10.0.0.2"), link);
            BuildShareLink(reply, QStringLiteral("127.0.0.1"), link);
        }
    }
    dvfuzz::ClearDir(received);
    return 0;
}
