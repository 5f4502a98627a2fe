#include "client/emblem/emblem-messages.h"

#include <string>
#include <utility>

#include "lib/ipc/message-sender.h"
#include "lib/log/logger.h"
#include "lib/util/home-dir.h"
#include "protocol/pobject.h"

namespace {

const char* const kComponent = "client_debug";
const char* const kSocketName = "/.driftvale-ipc-socket";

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

// The extension's socket: false, logged, when there is none.
bool ExtensionSocket(MessageSender::Destination& dest)
{
    if (SocketPath(dest.unix_path) == 0)
        return true;
    LOG_ERROR(kComponent, "send request to nautilus plugin failed!");
    return false;
}

// Hands the message to the process's sender, which delivers it (or drops
// it, with a WARNING) on its own thread. Only the newest message of a key
// is worth sending: the extension reads the status from the database.
void Deliver(PObject req, std::string key)
{
    MessageSender::Destination dest;
    if (ExtensionSocket(dest))
        MessageSender::Shared().Post(dest, std::move(req), std::move(key));
}

void RefreshPathSingle(const char* status, const ustring& path, const ustring& sync_folder)
{
    // One a file: not even built while no file manager listens.
    MessageSender::Destination dest;
    if (!ExtensionSocket(dest) || MessageSender::Shared().SkipAbsent(dest))
        return;
    PObject req;
    req["command"] = "refresh_path_single";
    req["sync_status"] = status;
    req["refresh_path"] = path;
    req["sync_folder"] = sync_folder;
    MessageSender::Shared().Post(dest, std::move(req), std::string(path.c_str(), path.length()));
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
    // Every path key begins with "/".
    Deliver(std::move(req), "stop");
}

void RefreshFileBrowser2Module()
{
    PObject req;
    req["command"] = "refresh_file_browser";
    Deliver(std::move(req), "refresh_file_browser");
}

bool FlushEmblemMessages(std::chrono::milliseconds limit)
{
    return MessageSender::Shared().Flush(limit);
}
