#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "include/connection-info.h"
#include "include/proxy-tunnel-info.h"
#include "include/shared-pointer.h"
#include "lib/channel/channel.h"

class ConnectionManager;

// One server connection: its parameters and a shared pool of long-lived
// channels. Copies share the pool, so every holder of a copy draws from the
// same channels; the pool goes with the last copy.
//
// A user takes a channel out (pop), uses it for one request and its reply,
// and gives it back (push) with the time until which the server keeps it
// open. Opening, "connect" and TLS are the users' work; the pool only makes
// channels closed and closes them.
class Connection {
public:
    // A channel on its way between the pool and a user, with its expiry.
    class ChannelStat {
    public:
        using Clock = time_t (*)();
        // Closed, or to be treated as closed: reopened before its next use.
        static constexpr uint32_t kExpired = 0xFFFFFFFF;
        // Opened and past "connect", keep-alive not known yet: connected for
        // isConnected2, already expired for any time-based test.
        static constexpr uint32_t kConnected = 31536000;

        ChannelStat() = default;
        ChannelStat(uint32_t expire_, Channel* channel_) : expire(expire_), channel(channel_) {}

        // The channel, or the process's failing BadChannel without one.
        Channel& getChannel() const;
        // Marks it expired and closes the channel.
        void setExpired();
        void setConnected();
        // seconds > 0: kept until now + seconds; 0: closed and expired.
        void setAliveInterval(uint32_t seconds);
        bool isExpired() const;
        // Expired by state alone; time plays no part.
        bool isExpired2() const;

        // The clock of every expiry test; nullptr: the system's.
        static void SetClock(Clock clock);
        static uint32_t Now();

        // The ready channel that lapses first comes out first; expired ones last.
        bool operator<(const ChannelStat& o) const { return expire > o.expire; }

        uint32_t expire = kExpired;
        Channel* channel = nullptr;
    };

    // The channels of one connection. Never copied.
    class ChannelPool {
    public:
        ChannelPool(size_t capacity, const ProxyInfo* proxy, const TunnelInfo* tunnel);
        // Waits, like a rebuild, for every channel out to come back.
        ~ChannelPool();
        ChannelPool(const ChannelPool&) = delete;
        ChannelPool& operator=(const ChannelPool&) = delete;

        // Blocks until a channel can be handed out. Once abort_flag (when
        // given) is raised it returns at once without a channel, so that an
        // interrupted user never waits behind another one's long transfer.
        ChannelStat pop(const int* abort_flag = nullptr);
        // A channel that is not out is ignored.
        void push(Channel* channel, uint32_t expire);
        // Records a new expiry of a channel that is out; 0.
        int update(Channel* channel, uint32_t expire);
        // Waits for every channel out to come back, destroys them all and
        // makes capacity new closed ones of the kind the records select (a
        // null pointer: none). Forgets a learned certificate.
        void reset(size_t capacity, const ProxyInfo* proxy, const TunnelInfo* tunnel);
        // Time-based: a channel whose keep-alive has not run out.
        bool isConnected();
        // State-based: a channel ever opened and not since marked expired.
        bool isConnected2();

        // The certificate signature accepted first on a connection that
        // allows any certificate; empty until one is learned.
        std::string learnedSignature();
        // Keeps signature as the learned one unless one is known already:
        // true when the learned one is (now) signature.
        bool learnSignature(const std::string& signature);

    private:
        std::mutex lock;
        std::condition_variable return_signal;
        std::condition_variable freeze_signal;
        bool freeze_mode = false;
        size_t total_size = 0;
        std::vector<ChannelStat> ready_q; // a heap under ChannelStat's order
        std::list<ChannelStat> in_use_q;  // in hand-out order
        std::vector<std::unique_ptr<Channel>> channels;
        std::string learned_signature;
    };

    // The channels of every pool the daemon makes.
    static constexpr size_t kChannelCount = 4;

    Connection();
    // A new pool of kChannelCount closed channels; absent records stay empty.
    Connection(const ConnectionInfo& info, const ProxyInfo* proxy, const TunnelInfo* tunnel);
    Connection(const Connection&) = default;
    Connection& operator=(const Connection&) = default;
    ~Connection() = default;

    const ConnectionInfo& getConnectionInfo() const { return conn_info; }
    const ProxyInfo& getProxyInfo() const { return proxy_info; }
    const TunnelInfo& getTunnelInfo() const { return tunnel_info; }

    // Without a pool: {kExpired, no channel} at once.
    ChannelStat pop(const int* abort_flag = nullptr) const;
    // Nothing without a pool or for a handle without a channel.
    void push(ChannelStat stat) const;
    void update(ChannelStat stat) const;
    bool isConnected() const;
    bool isConnected2() const;
    // Gives up the pool and empties every parameter (use_ssl back to true;
    // the server version stays).
    void clear();

    // The certificate the connection's TLS channels must show: the
    // configured signature, else, when any certificate is allowed, the one
    // its pool learned first (empty until then).
    ustring pinnedSignature() const;
    // See ChannelPool::learnSignature; false without a pool.
    bool learnSignature(const std::string& signature) const;

private:
    friend class ConnectionManager;

    shared_pointer<ChannelPool> pool;
    ConnectionInfo conn_info;
    ProxyInfo proxy_info;
    TunnelInfo tunnel_info;
};
