/*
 * Lends a connection's channels to one user at a time and rebuilds the whole set on request. A
 * channel moves from the ready heap to the in-use list in pop and back in push, while its
 * ownership stays with the channels vector. One mutex guards this state, and two condition
 * variables wake the waiters: one for returned channels, one for the end of a rebuild. A rebuild
 * freezes hand-outs and waits until the ready count equals the total, so a pop that yields a
 * channel needs its push.
 */
#include <algorithm>
#include <chrono>
#include <mutex>

#include "client/core/connection/connection-internal.h"
#include "client/core/connection/connection.h"
#include "client/core/connection/internal/bad-channel.h"
#include "lib/log/logger.h"
#include "lib/proxy-channel/connection-channel.h"
#include "lib/server-protocol/channel-factory.h"
#include "libquilcat/lib/io/io-base.h"

namespace {

// How often a taker waiting for a channel looks at its abort flag: the flag
// is raised by another thread that does not signal the pool.
constexpr std::chrono::milliseconds kAbortPoll(50);

ChannelKind KindOf(const ProxyInfo* proxy, const TunnelInfo* tunnel)
{
    if (proxy != nullptr && tunnel != nullptr) {
        return ChannelKind::kProxyTunnel;
    }
    if (proxy != nullptr) {
        return ChannelKind::kProxy;
    }
    return tunnel != nullptr ? ChannelKind::kTunnel : ChannelKind::kPlain;
}

std::unique_ptr<Channel> NewChannel(ChannelKind kind, const ProxyInfo* proxy, const TunnelInfo* tunnel)
{
    static std::once_flag registered;
    std::call_once(registered, RegisterProxyTunnelChannels);
    std::unique_ptr<Channel> channel = CreateChannelOfKind(kind, ChannelRecords{proxy, tunnel}, false);
    if (!channel) {
        // Never a direct channel in place of a proxied or tunnelled one.
        return std::make_unique<BadChannel>();
    }
    return channel;
}

} // namespace

Connection::ChannelPool::ChannelPool(size_t capacity, const ProxyInfo* proxy, const TunnelInfo* tunnel)
{
    // With the members' initial values nothing is out (0 ready, total 0), so this first reset does
    // not wait.
    reset(capacity, proxy, tunnel);
}

Connection::ChannelPool::~ChannelPool()
{
    reset(0, nullptr, nullptr);
}

Connection::ChannelStat Connection::ChannelPool::pop(const int* abort_flag)
{
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        if (DriftvaleApplication::IsAbortSet(abort_flag)) {
            return ChannelStat();
        }
        if (!freeze_mode && !ready_q.empty()) {
            break;
        }
        std::condition_variable& signal = freeze_mode ? freeze_signal : return_signal;
        if (abort_flag != nullptr) {
            signal.wait_for(hold, kAbortPoll);
        } else {
            signal.wait(hold);
        }
    }
    // pop_heap moves the smallest expiry to the back: from 100, 160 and kExpired, 100 is handed
    // out first.
    std::pop_heap(ready_q.begin(), ready_q.end());
    const ChannelStat stat = ready_q.back();
    ready_q.pop_back();
    in_use_q.push_back(stat);
    return stat;
}

void Connection::ChannelPool::push(Channel* channel, uint32_t expire)
{
    const std::lock_guard<std::mutex> hold(lock);
    const auto out = std::find_if(in_use_q.begin(), in_use_q.end(),
                                  [channel](const ChannelStat& s) { return s.channel == channel; });
    // A second push of one channel ends here. Letting it through would put the ready count above
    // the total, and reset's wait for the two to be equal could miss its end.
    if (out == in_use_q.end()) {
        return;
    }
    ready_q.emplace_back(expire, channel);
    std::push_heap(ready_q.begin(), ready_q.end());
    in_use_q.erase(out);
    // All of them: a rebuild waiting for its last channel must not be
    // passed over by a taker that would then wait on the freeze instead.
    return_signal.notify_all();
}

int Connection::ChannelPool::update(Channel* channel, uint32_t expire)
{
    const std::lock_guard<std::mutex> hold(lock);
    for (ChannelStat& s : in_use_q) {
        if (s.channel == channel) {
            s.expire = expire;
            break;
        }
    }
    return 0;
}

void Connection::ChannelPool::reset(size_t capacity, const ProxyInfo* proxy, const TunnelInfo* tunnel)
{
    LOG_INFO(kLog, "reset channel pool with capacity %lu", static_cast<unsigned long>(capacity));
    std::unique_lock<std::mutex> hold(lock);
    freeze_mode = true;
    // The wait releases the mutex, so users can still push; freeze_mode, set beforehand, keeps pop
    // from taking the returned channels out again.
    return_signal.wait(hold, [this] { return ready_q.size() == total_size; });
    for (ChannelStat& s : ready_q) {
        s.getChannel().Close();
    }
    ready_q.clear();
    channels.clear();
    learned_signature.clear();

    total_size = capacity;
    const ChannelKind kind = KindOf(proxy, tunnel);
    for (size_t i = 0; i < capacity; ++i) {
        channels.push_back(NewChannel(kind, proxy, tunnel));
        // The handle points at the channel itself, not at the vector's slot, so it stays valid
        // when the vector grows.
        ready_q.emplace_back(ChannelStat::kExpired, channels.back().get());
    }
    std::make_heap(ready_q.begin(), ready_q.end());
    // Waking before freeze_mode drops works because the woken threads need the mutex, which is
    // held until this function returns. Both signals are raised, as a taker that began to wait
    // before the freeze may still sit on return_signal.
    return_signal.notify_all();
    freeze_signal.notify_all();
    freeze_mode = false;
}

bool Connection::ChannelPool::isConnected()
{
    const std::lock_guard<std::mutex> hold(lock);
    if (!ready_q.empty() && !ready_q.front().isExpired()) {
        return true;
    }
    return std::any_of(in_use_q.begin(), in_use_q.end(), [](const ChannelStat& s) { return !s.isExpired(); });
}

bool Connection::ChannelPool::isConnected2()
{
    const std::lock_guard<std::mutex> hold(lock);
    // The front has the smallest expiry and kExpired is the largest value, so a front at kExpired
    // means that all ready channels are.
    if (!ready_q.empty() && !ready_q.front().isExpired2()) {
        return true;
    }
    return std::any_of(in_use_q.begin(), in_use_q.end(),
                       [](const ChannelStat& s) { return !s.isExpired2(); });
}

std::string Connection::ChannelPool::learnedSignature()
{
    const std::lock_guard<std::mutex> hold(lock);
    return learned_signature;
}

bool Connection::ChannelPool::learnSignature(const std::string& signature)
{
    const std::lock_guard<std::mutex> hold(lock);
    if (learned_signature.empty()) {
        learned_signature = signature;
    }
    return learned_signature == signature;
}
