// Feeds arbitrary bytes, as the daemon would send them in answer to
// "get_status", through PStream::Recv into the daemon manager's digest of a
// status reply, over a model of two servers and three sync tasks.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz-support.h"
#include "lib/channel/channel.h"
#include "protocol/pobject.h"
#include "protocol/pstream.h"
#include "ui-client/ui-client2/daemon/daemon-status-digest.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/model/system-info-manager.h"

namespace {

constexpr size_t kMaxInput = 65536;

struct Model {
    Model()
    {
        for (quint64 conn_id : {1, 2}) {
            ConnectionEntry entry;
            entry.connection_info.conn_id = conn_id;
            model.addConnectionMember(entry);
        }
        for (quint64 sess_id : {10, 11, 20}) {
            SessionInfo info;
            info.session_id = sess_id;
            info.conn_id = sess_id / 10;
            model.addSessionMember(info);
            pause.addSession(info.conn_id, sess_id);
        }
    }
    PauseCache pause;
    BHManager model{&pause};
    SystemInfoManager info;
    DaemonStatusDigest digest{&model, &info, {}};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Model m;
    if (size > kMaxInput)
        return 0;
    dvfuzz::FedSocket fed(data, size);
    if (!fed.ok())
        return 0;
    Channel ch;
    if (ch.Open(fed.release(), false) != 0)
        return 0;
    PStream stream;
    PObject reply;
    if (stream.Recv(ch, reply) == 0)
        m.digest.digest(reply);
    return 0;
}
