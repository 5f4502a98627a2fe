// Feeds arbitrary bytes, as a peer of the extension's refresh socket would
// send them, through a real channel into PStream and the request handler,
// with the limits the listener reads under. Every path the handler asks to
// refresh must be the request's own path or one of its folders, never one
// above the sync folder of a path inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz-support.h"
#include "iconoverlay/lib/path-cache.h"
#include "iconoverlay/lib/refresh-listener.h"
#include "iconoverlay/lib/refresh-request.h"
#include "lib/channel/channel.h"
#include "protocol/pstream.h"

namespace {

std::string Member(const PObject& request, const char* key)
{
    const ustring value = request[key].asString();
    return std::string(value.c_str(), value.length());
}

bool IsAncestorOrSelf(const std::string& entry, const std::string& path)
{
    return path.compare(0, entry.size(), entry) == 0 &&
           (path.size() == entry.size() || path[entry.size()] == '/');
}

class CheckingTarget : public RefreshTarget {
public:
    explicit CheckingTarget(const PObject& request)
        : m_path(Member(request, "refresh_path")), m_folder(Member(request, "sync_folder"))
    {
        while (m_folder.size() > 1 && m_folder.back() == '/')
            m_folder.pop_back();
    }
    void RefreshAll() override {}
    void RefreshPath(const std::string& path) override
    {
        if (!IsAncestorOrSelf(path, m_path) && path != m_path)
            std::abort();
        const bool inside = m_path.compare(0, m_folder.size() + 1, m_folder + "/") == 0;
        if (inside && path.size() <= m_folder.size())
            std::abort();
    }

private:
    std::string m_path;
    std::string m_folder;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dvfuzz::FedSocket socket(data, size);
    if (!socket.ok())
        return 0;
    Channel channel;
    channel.SetTimeout(RefreshListener::kReadSeconds);
    if (channel.Open(socket.release(), true) != 0)
        return 0;
    PStream stream;
    stream.SetRecvLimits(64, RefreshListener::kMaxRequestBytes);
    PObject request;
    if (stream.Recv(channel, request) != 0)
        return 0;
    CheckingTarget target(request);
    handle_request(request, target);
    ClearSyncPath();
    return 0;
}
