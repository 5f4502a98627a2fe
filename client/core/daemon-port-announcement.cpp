#include "client/core/daemon-port-announcement.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/channel/channel.h"
#include "lib/ipc/peer-check.h"
#include "lib/log/logger.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "protocol/pobject.h"
#include "protocol/pstream.h"

namespace {

const char* const kComponent = "client_debug";
// A listener whose queue is full holds a connect this long at most.
constexpr int kConnectSeconds = 5;
// The desktop client reads the one message and closes at once.
constexpr uint32_t kCloseWaitSeconds = 5;

// A connected socket to 127.0.0.1:port, or -1.
int ConnectLoopback(int port)
{
    DriftvaleApplication::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return -1;
    const timeval limit{kConnectSeconds, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return -1;
    return fd.release();
}

} // namespace

int AnnounceDaemonPort(int ui_port, int daemon_port)
{
    DriftvaleApplication::UniqueFd fd(ConnectLoopback(ui_port));
    if (!fd) {
        LOG_ERROR(kComponent, "Failed to connect to port : %d", ui_port);
        return -1;
    }
    // Any account can listen on a loopback port; the port of the command
    // listener is for our own desktop client only.
    if (PeerCheck::RequireOwnListener(fd.get()) != 0)
        return -1;
    Channel channel;
    if (channel.Open(fd.release(), true) != 0) {
        LOG_ERROR(kComponent, "Failed to send message.");
        return -1;
    }
    PObject message;
    message["daemon_port"] = static_cast<uint64_t>(daemon_port);
    PStream stream;
    if (stream.Send(channel, message) != 0) {
        LOG_ERROR(kComponent, "Failed to send message.");
        return -1;
    }
    // Our socket stays open until the listener closes its end, so that its
    // own check of who we are still finds us; its close also tells us it has
    // read the message.
    channel.SetTimeout(kCloseWaitSeconds);
    char extra = 0;
    size_t got = 0;
    channel.Read(&extra, 1, got);
    channel.Close();
    return 0;
}
