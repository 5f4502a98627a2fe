#include "client/emblem/emblem-messages.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lib/ipc/ipc-sender.h"
#include "lib/ipc/peer-check.h"
#include "lib/log/logger.h"
#include "lib/util/home-dir.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "protocol/pobject.h"

namespace {

const char* const kComponent = "client_debug";
const char* const kSocketName = "/.driftvale-ipc-socket";

// The extension accepts in its main loop, so a burst of messages can fill its
// queue for a moment; a file manager that hangs must not hold the daemon,
// which sends with the event manager's lock held.
constexpr time_t kBusyWaitSeconds = 1;

int SocketPath(std::string& path)
{
    ustring home;
    if (GetCurrentUserHomePath(home) != 0) {
        LOG_ERROR(kComponent, "get current user home failed");
        LOG_ERROR(kComponent, "get domain sock path failed");
        return -1;
    }
    path.assign(home.c_str(), home.length());
    path += kSocketName;
    return 0;
}

// Only our own user's extension is told anything: a link could lead to any
// socket, and a socket file of another user, or one whose listener runs as
// another user, is not ours. A connected descriptor, or -1; a missing socket
// (no extension running) and a socket nobody listens on fail at once.
int ConnectOwnSocket(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        LOG_DEBUG(kComponent, "emblem socket '%s': %s", path.c_str(), strerror(errno));
        return -1;
    }
    if (S_ISLNK(st.st_mode)) {
        LOG_WARNING(kComponent, "refused the emblem socket '%s': it is a symbolic link", path.c_str());
        return -1;
    }
    if (st.st_uid != geteuid()) {
        LOG_WARNING(kComponent, "refused the emblem socket '%s': it belongs to user %u, not %u", path.c_str(),
                    static_cast<unsigned>(st.st_uid), static_cast<unsigned>(geteuid()));
        return -1;
    }
    sockaddr_un addr{};
    // A path cut to fit would name another socket.
    if (path.size() >= sizeof addr.sun_path) {
        LOG_WARNING(kComponent, "emblem socket path too long: '%s'", path.c_str());
        return -1;
    }
    DriftvaleApplication::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A Unix connect waits for room in the listener's queue as long as the
    // send time-out allows.
    const timeval wait{kBusyWaitSeconds, 0};
    if (!fd || setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0) {
        LOG_DEBUG(kComponent, "emblem socket: %s", strerror(errno));
        return -1;
    }
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.data(), path.size());
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        LOG_DEBUG(kComponent, "connect to '%s': %s", path.c_str(), strerror(errno));
        return -1;
    }
    if (PeerCheck::RequireSameUser(fd.get()) != 0)
        return -1;
    return fd.release();
}

int sendCmdToIconModule(const PObject& req)
{
    std::string path;
    if (SocketPath(path) != 0)
        return -1;
    IPCSender sender;
    const int fd = ConnectOwnSocket(path);
    if (fd < 0 || sender.assign(fd) != 0) {
        LOG_ERROR(kComponent, "Open socket to '%s' failed", path.c_str());
        return -1;
    }
    if (sender.send(req) != 0) {
        LOG_ERROR(kComponent, "send request to nautilus plugin failed!, req='%s'", req.toString().c_str());
        return -1;
    }
    return 0;
}

void Deliver(const PObject& req)
{
    if (sendCmdToIconModule(req) != 0)
        LOG_ERROR(kComponent, "send request to nautilus plugin failed!");
}

void RefreshPathSingle(const char* status, const ustring& path, const ustring& sync_folder)
{
    PObject req;
    req["command"] = "refresh_path_single";
    req["sync_status"] = status;
    req["refresh_path"] = path;
    req["sync_folder"] = sync_folder;
    Deliver(req);
}

} // namespace

void UptodateEvent2Module(const ustring& path, const ustring& sync_folder)
{
    RefreshPathSingle("uptodate", path, sync_folder);
}

void SyncingEvent2Module(const ustring& path, const ustring& sync_folder)
{
    RefreshPathSingle("syncing", path, sync_folder);
}

void ReadOnlyEvent2Module(const ustring& path, const ustring& sync_folder)
{
    RefreshPathSingle("read-only", path, sync_folder);
}

void NoPermEvent2Module(const ustring& path, const ustring& sync_folder)
{
    RefreshPathSingle("no-perm", path, sync_folder);
}

void ClearFileStatu2Module()
{
    PObject req;
    req["command"] = "stop";
    Deliver(req);
}
