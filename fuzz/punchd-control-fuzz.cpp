// Feeds arbitrary bytes, as a local client would send them, through
// PStream into the connect daemon's request handler, with punch tasks that
// never start a session. Every reply the handler builds must be sendable.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "client/punchd/punch-daemon.h"
#include "fuzz/fuzz-support.h"
#include "lib/channel/channel.h"
#include "lib/log/logger.h"
#include "protocol/pstream.h"

namespace {

// A task whose thread ends at once, so that Connect and Disconnect run
// their whole course without the network.
class IdleTask : public PunchTask {
public:
    IdleTask(const std::string& id, const std::string& ip, int port)
        : PunchTask(id, ip, port, "http://127.0.0.1:1/Serv.php", LibPunch::RELAYDAEMON_CONFIG{})
    {
    }
    void Run() override {}
    int Stop() override { return 0; }
};

PunchDaemon& Daemon()
{
    static PunchDaemon* daemon = [] {
        const std::string levels = dvfuzz::ScratchDir() + "/levels";
        if (FILE* f = std::fopen(levels.c_str(), "w")) {
            std::fputs("punchd=0\nstream=0\nchannel_debug=0\n", f);
            std::fclose(f);
        }
        Logger::Initialize(Logger::STDERR_LOGGER, "", levels.c_str(), 50);
        return new PunchDaemon([](const std::string& id, const std::string& ip, int port) {
            return std::unique_ptr<PunchTask>(new IdleTask(id, ip, port));
        });
    }();
    return *daemon;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > dvfuzz::kMaxSocketInput)
        return 0;
    PunchDaemon& daemon = Daemon();
    dvfuzz::FedSocket fed(data, size);
    if (!fed.ok())
        return 0;
    Channel channel;
    if (channel.Open(fed.release(), false) != 0)
        return 0;
    PStream stream;
    stream.SetRecvLimits(64 * 1024, 64 * 1024);
    PObject request;
    if (stream.Recv(channel, request) != 0)
        return 0;
    PObject reply;
    daemon.handle_control(request, reply);
    stream.Send(channel, reply); // the far end takes the reply
    return 0;
}
