#include "client/core/daemon-port-announcement.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "lib/channel/channel.h"
#include "lib/ipc/socket-owner.h"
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

// The user of the socket listening on 127.0.0.1 at port. Until the listener
// accepts, the far end of our connection is a socket without an owner in
// the kernel's tables, so it is the listening socket that is asked about: a
// lookup of its end with no peer finds it. 0 or a negative errno.
int ListenerOwner(int port, uid_t& uid)
{
    SocketOwner::Tuple listening;
    listening.family = AF_INET;
    const in_addr_t loopback = htonl(INADDR_LOOPBACK);
    std::memcpy(listening.peer_addr, &loopback, sizeof loopback);
    listening.peer_port = static_cast<uint16_t>(port);
    return SocketOwner::Owner(listening, uid);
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
    uid_t owner = 0;
    const int known = ListenerOwner(ui_port, owner);
    if (known != 0 || owner != geteuid()) {
        LOG_WARNING(kComponent,
                    "the listener at port %d is not of user %u: the daemon port is not told to it", ui_port,
                    static_cast<unsigned>(geteuid()));
        return -1;
    }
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
