// Feeds arbitrary bytes, as the daemon would send a notice to the desktop
// client, through PStream::Recv into the readers of its error and file
// notices, and the file event read into a list of the kind it goes to.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz-support.h"
#include "lib/channel/channel.h"
#include "protocol/pobject.h"
#include "protocol/pstream.h"
#include "ui-client/ui-client2/daemon/daemon-notice.h"
#include "ui-client/ui-client2/model/file-event-queue.h"

namespace {

constexpr size_t kMaxInput = 65536;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    dvfuzz::FedSocket fed(data, size);
    if (!fed.ok())
        return 0;
    Channel ch;
    if (ch.Open(fed.release(), false) != 0)
        return 0;
    PStream stream;
    PObject notice;
    if (stream.Recv(ch, notice) != 0)
        return 0;
    DaemonErrorNotice error;
    ReadDaemonErrorNotice(notice, error);
    FileEvent event;
    if (ReadDaemonFileNotice(notice, notice["notify"].isString(), event)) {
        FileEventQ2 list;
        list.push(event);
        list.contains(event);
        list.remove(event);
    }
    return 0;
}
