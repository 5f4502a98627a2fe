/*
 * Maps a connection's proxy and tunnel choices to a channel class and builds it through a table of
 * makers, one row per kind. Registration fills the rows and creation reads them; atomic pointers
 * let the two run on different threads.
 */
#include "lib/server-protocol/channel-factory.h"

#include <atomic>

#include "lib/log/logger.h"
#include "lib/server-protocol/proto-log.h"

namespace {

// The size the plain channel of a server connection asks for.
constexpr size_t kServerChannelBuffer = 81920;

std::unique_ptr<Channel> MakePlainChannel(const ChannelRecords&)
{
    return std::make_unique<Channel>(kServerChannelBuffer);
}

struct KindRow {
    const char* class_name;
    std::atomic<ChannelMaker> maker;
};

// Indexed by ChannelKind.
KindRow g_kinds[] = {
    {"Channel", {MakePlainChannel}},
    {"ProxyChannel", {nullptr}},
    {"TunnelChannel", {nullptr}},
    {"ProxyTunnelChannel", {nullptr}},
};

KindRow& Row(ChannelKind kind)
{
    // No range check: kind must be one of the enumerators, and a new one needs a row at the same
    // position.
    return g_kinds[static_cast<size_t>(kind)];
}

} // namespace

ChannelKind SelectChannelKind(bool use_proxy, const std::string& proxy_ip, bool use_tunnel)
{
    // Switched on with an empty address counts as no proxy, so use_tunnel alone then decides
    // between kTunnel and kPlain.
    const bool proxy = use_proxy && !proxy_ip.empty();
    if (proxy) {
        return use_tunnel ? ChannelKind::kProxyTunnel : ChannelKind::kProxy;
    }
    return use_tunnel ? ChannelKind::kTunnel : ChannelKind::kPlain;
}

const char* ChannelClassName(ChannelKind kind)
{
    return Row(kind).class_name;
}

void SetChannelMaker(ChannelKind kind, ChannelMaker maker)
{
    if (kind != ChannelKind::kPlain) {
        Row(kind).maker.store(maker);
    }
}

std::unique_ptr<Channel> CreateChannelOfKind(ChannelKind kind, const ChannelRecords& records, bool use_ssl)
{
    KindRow& row = Row(kind);
    // One load, so the null test and the call use the same pointer even if SetChannelMaker runs in
    // between.
    const ChannelMaker maker = row.maker.load();
    if (maker == nullptr) {
        LOG_ERROR(kProtoClientLog, "CreateChannelByConnectionType: %s is not available", row.class_name);
        return nullptr;
    }
    LOG_DEBUG(kProtoClientLog, "CreateChannelByConnectionType: Using %s, use ssl %d", row.class_name,
              use_ssl ? 1 : 0);
    return maker(records);
}
