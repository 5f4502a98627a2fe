#include "lib/ipc/message-sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <list>
#include <map>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "include/mutex.h"
#include "lib/channel/channel.h"
#include "lib/ipc/ipc-internal.h"
#include "lib/ipc/peer-check.h"
#include "lib/log/logger.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "protocol/pstream.h"

using DriftvaleApplication::UniqueFd;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A listener that has not taken a message's connection by then is not
// coming back soon; its later messages each get the same chance.
constexpr auto kDeliverLimit = std::chrono::seconds(10);
// How long a TCP connection stays open after its message for the listener
// to look us up, and how many may wait at once.
constexpr auto kLingerLimit = std::chrono::seconds(10);
constexpr size_t kMaxParked = 64;
// Retries of a Unix socket whose accept queue is full (there is nothing to
// poll for): quick at first, then a few times a second.
constexpr milliseconds kFirstRetry{2};
constexpr milliseconds kMaxRetry{100};
// At most one failure WARNING per destination in this time.
constexpr auto kFailureLogInterval = std::chrono::seconds(60);

// Collects what PStream writes, so that a message is encoded before its
// connection exists and written without blocking.
class EncodingChannel : public Channel {
public:
    std::string bytes;

    int WriteByte(uint8_t value) override { return Append(&value, 1); }
    int WriteInt16(uint16_t value) override { return AppendBigEndian(value); }
    int WriteInt32(uint32_t value) override { return AppendBigEndian(value); }
    int WriteInt64(uint64_t value) override { return AppendBigEndian(value); }
    int Write(const char* buf, size_t len) override { return Append(buf, len); }
    int FlushWrite(int) override { return 0; }
    bool IsClosed() const override { return false; }

private:
    int Append(const void* data, size_t len)
    {
        bytes.append(static_cast<const char*>(data), len);
        return 0;
    }
    template <typename T>
    int AppendBigEndian(T value)
    {
        char out[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i)
            out[i] = static_cast<char>(value >> (8 * (sizeof(T) - 1 - i)));
        return Append(out, sizeof out);
    }
};

std::string Describe(const MessageSender::Destination& dest)
{
    if (!dest.unix_path.empty())
        return "'" + dest.unix_path + "'";
    return "127.0.0.1:" + std::to_string(dest.tcp_port);
}

std::string ErrnoText(int err)
{
    return std::strerror(err);
}

} // namespace

bool MessageSender::Destination::operator<(const Destination& other) const
{
    return std::tie(unix_path, tcp_port) < std::tie(other.unix_path, other.tcp_port);
}

bool MessageSender::Destination::operator==(const Destination& other) const
{
    return unix_path == other.unix_path && tcp_port == other.tcp_port;
}

class MessageSender::Worker {
public:
    explicit Worker(size_t capacity);
    ~Worker();

    void Post(const Destination& dest, std::string bytes, std::string key);
    bool Flush(milliseconds limit);
    // The destination was found without a listener a moment ago: what is
    // posted to it now is dropped unsent.
    bool Absent(const Destination& dest);

private:
    struct Message {
        uint64_t seq = 0;
        std::string bytes;
        std::string key;
    };

    // The messages of one destination, oldest first; under m_mutex.
    struct Lane {
        std::list<Message> queue;
        std::unordered_map<std::string, std::list<Message>::iterator> by_key;
        // The message on its way, 0 for none.
        uint64_t in_flight = 0;
        // Until then nothing listens there (a Unix socket only).
        Clock::time_point absent_until;
        // Messages dropped unsent since the last failure report.
        size_t skipped = 0;
    };

    // A message on its way; the thread's own.
    struct Delivery {
        enum class Phase { Connect, Connecting, Writing };
        Destination dest;
        uint64_t seq = 0;
        std::string bytes;
        size_t written = 0;
        UniqueFd fd;
        Phase phase = Phase::Connect;
        Clock::time_point retry_at;
        milliseconds backoff{0};
        Clock::time_point deadline;
    };

    // A TCP connection whose message went out, kept open until the listener
    // has looked us up; the thread's own.
    struct Parked {
        UniqueFd fd;
        Clock::time_point deadline;
    };

    // The rate limit of one destination's failure WARNINGs; the thread's own.
    struct FailureLog {
        Clock::time_point last;
        bool logged = false;
        size_t suppressed = 0;
    };

    void Run();
    // Takes the oldest message of every lane that has none on its way, as
    // long as parked connections leave room.
    void TakeMessages() REQUIRES(m_mutex);
    // Moves a delivery on as far as it goes without waiting; true once it
    // has ended, delivered or dropped.
    bool Advance(Delivery& d, Clock::time_point now);
    bool StartConnect(Delivery& d, Clock::time_point now);
    bool ConnectUnix(Delivery& d, Clock::time_point now);
    bool ConnectTcp(Delivery& d);
    bool Verify(Delivery& d);
    bool Write(Delivery& d);
    // Logs the drop (rate-limited) and ends the delivery.
    bool Drop(const Delivery& d, const std::string& reason);
    // Drop for a Unix socket that nobody serves, which is left alone for a
    // while.
    bool NoListener(const Delivery& d, Clock::time_point now, int err);
    void Finished(const Delivery& d);
    void LingerTick(const std::vector<pollfd>& fds, size_t first, Clock::time_point now);
    // The queued message posted first, dropped to make room.
    void DropOldest() REQUIRES(m_mutex);
    bool DoneUpTo(uint64_t seq) const REQUIRES(m_mutex);
    void Wake() const;
    // Wakes the thread unless a wake is on its way that it has not taken
    // yet: a burst of posts costs one eventfd write, not one each.
    void WakeOnce();

    const size_t m_capacity;
    UniqueFd m_wake;
    // Set by the first post since the thread last looked at the queue.
    std::atomic<bool> m_wake_due{false};

    mutable Mutex m_mutex;
    CondVar m_progress;
    std::map<Destination, Lane> m_lanes GUARDED_BY(m_mutex);
    size_t m_queued GUARDED_BY(m_mutex) = 0;
    uint64_t m_next_seq GUARDED_BY(m_mutex) = 1;
    size_t m_dropped_in_burst GUARDED_BY(m_mutex) = 0;
    bool m_stop GUARDED_BY(m_mutex) = false;

    std::list<Delivery> m_active;
    std::list<Parked> m_parked;
    std::map<Destination, FailureLog> m_failures;

    std::thread m_thread;
};

MessageSender::Worker::Worker(size_t capacity)
    : m_capacity(std::max<size_t>(capacity, 1)), m_wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (!m_wake)
        LOG_ERROR(kComponent, "eventfd: %s (%d)", std::strerror(errno), errno);
    m_thread = std::thread([this] { Run(); });
}

MessageSender::Worker::~Worker()
{
    {
        const MutexLock lock(m_mutex);
        m_stop = true;
    }
    Wake();
    m_thread.join();
}

void MessageSender::Worker::Wake() const
{
    const uint64_t one = 1;
    if (m_wake && write(m_wake.get(), &one, sizeof one) < 0 && errno != EAGAIN)
        LOG_ERROR(kComponent, "eventfd write: %s (%d)", std::strerror(errno), errno);
}

void MessageSender::Worker::WakeOnce()
{
    if (!m_wake_due.exchange(true))
        Wake();
}

void MessageSender::Worker::Post(const Destination& dest, std::string bytes, std::string key)
{
    {
        const MutexLock lock(m_mutex);
        Lane& lane = m_lanes[dest];
        if (!key.empty()) {
            const auto old = lane.by_key.find(key);
            if (old != lane.by_key.end()) {
                lane.queue.erase(old->second);
                lane.by_key.erase(old);
                --m_queued;
            }
        }
        if (m_queued >= m_capacity)
            DropOldest();
        lane.queue.push_back(Message{m_next_seq++, std::move(bytes), key});
        if (!key.empty())
            lane.by_key.emplace(std::move(key), std::prev(lane.queue.end()));
        ++m_queued;
        // A Flush may wait on the message just dropped or replaced.
        m_progress.NotifyAll();
    }
    WakeOnce();
}

bool MessageSender::Worker::Absent(const Destination& dest)
{
    const MutexLock lock(m_mutex);
    const auto lane = m_lanes.find(dest);
    if (lane == m_lanes.end() || Clock::now() >= lane->second.absent_until)
        return false;
    ++lane->second.skipped;
    return true;
}

void MessageSender::Worker::DropOldest()
{
    Lane* oldest = nullptr;
    for (auto& entry : m_lanes) {
        Lane& lane = entry.second;
        if (!lane.queue.empty() && (oldest == nullptr || lane.queue.front().seq < oldest->queue.front().seq))
            oldest = &lane;
    }
    if (oldest == nullptr)
        return;
    const Message& victim = oldest->queue.front();
    if (!victim.key.empty())
        oldest->by_key.erase(victim.key);
    oldest->queue.pop_front();
    --m_queued;
    if (m_dropped_in_burst++ == 0)
        LOG_WARNING(kComponent,
                    "%zu local messages are waiting: dropping the oldest until the listeners catch up",
                    m_capacity);
}

bool MessageSender::Worker::DoneUpTo(uint64_t seq) const
{
    for (const auto& entry : m_lanes) {
        const Lane& lane = entry.second;
        if ((lane.in_flight != 0 && lane.in_flight <= seq) ||
            (!lane.queue.empty() && lane.queue.front().seq <= seq))
            return false;
    }
    return true;
}

bool MessageSender::Worker::Flush(milliseconds limit)
{
    const MutexLock lock(m_mutex);
    const uint64_t last = m_next_seq - 1;
    return m_progress.WaitFor(m_mutex, limit, [&]() REQUIRES(m_mutex) { return DoneUpTo(last); });
}

void MessageSender::Worker::TakeMessages()
{
    for (auto& [dest, lane] : m_lanes) {
        if (lane.in_flight != 0 || lane.queue.empty())
            continue;
        if (dest.unix_path.empty() && m_parked.size() >= kMaxParked)
            continue;
        Message& next = lane.queue.front();
        Delivery d;
        d.dest = dest;
        d.seq = next.seq;
        d.bytes = std::move(next.bytes);
        lane.in_flight = next.seq;
        if (!next.key.empty())
            lane.by_key.erase(next.key);
        lane.queue.pop_front();
        --m_queued;
        m_active.push_back(std::move(d));
    }
    if (m_queued == 0 && m_dropped_in_burst != 0) {
        LOG_NOTE(kComponent, "the local message queue has caught up; %zu messages were dropped",
                 m_dropped_in_burst);
        m_dropped_in_burst = 0;
    }
}

void MessageSender::Worker::Finished(const Delivery& d)
{
    const MutexLock lock(m_mutex);
    m_lanes[d.dest].in_flight = 0;
    m_progress.NotifyAll();
}

bool MessageSender::Worker::Drop(const Delivery& d, const std::string& reason)
{
    FailureLog& log = m_failures[d.dest];
    {
        const MutexLock lock(m_mutex);
        size_t& skipped = m_lanes[d.dest].skipped;
        log.suppressed += skipped;
        skipped = 0;
    }
    const Clock::time_point now = Clock::now();
    if (log.logged && now - log.last < kFailureLogInterval) {
        ++log.suppressed;
        return true;
    }
    if (log.suppressed != 0)
        LOG_WARNING(kComponent, "message to %s dropped: %s (%zu more dropped since the last report)",
                    Describe(d.dest).c_str(), reason.c_str(), log.suppressed);
    else
        LOG_WARNING(kComponent, "message to %s dropped: %s", Describe(d.dest).c_str(), reason.c_str());
    log.logged = true;
    log.last = now;
    log.suppressed = 0;
    return true;
}

bool MessageSender::Worker::NoListener(const Delivery& d, Clock::time_point now, int err)
{
    {
        // What waits behind it would meet the same: it goes unsent too.
        const MutexLock lock(m_mutex);
        Lane& lane = m_lanes[d.dest];
        lane.absent_until = now + kAbsentRetry;
        lane.skipped += lane.queue.size();
        m_queued -= lane.queue.size();
        lane.queue.clear();
        lane.by_key.clear();
        m_progress.NotifyAll();
    }
    return Drop(d, "no listener (" + ErrnoText(err) + ")");
}

bool MessageSender::Worker::StartConnect(Delivery& d, Clock::time_point now)
{
    if (d.deadline == Clock::time_point())
        d.deadline = now + kDeliverLimit;
    return d.dest.unix_path.empty() ? ConnectTcp(d) : ConnectUnix(d, now);
}

bool MessageSender::Worker::ConnectUnix(Delivery& d, Clock::time_point now)
{
    const std::string& path = d.dest.unix_path;
    // connect follows links and reaches any socket it may write to; only a
    // socket file of ours, at this very path, stands for our listener.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return NoListener(d, now, errno);
    if (S_ISLNK(st.st_mode))
        return Drop(d, "refused: the socket is a symbolic link");
    if (st.st_uid != geteuid())
        return Drop(d, "refused: the socket belongs to user " + std::to_string(st.st_uid) + ", not " +
                           std::to_string(geteuid()));
    sockaddr_un addr{};
    // A path cut to fit would name another socket.
    if (path.size() >= sizeof addr.sun_path)
        return Drop(d, "the socket path is too long");
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    d.fd.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!d.fd)
        return Drop(d, "socket: " + ErrnoText(errno));
    if (connect(d.fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        return Verify(d);
    const int err = errno;
    d.fd.reset();
    if (err != EAGAIN)
        return NoListener(d, now, err);
    // The listener's accept queue is full; a Unix socket gives nothing to
    // wait on, so try again shortly.
    d.backoff = d.backoff == milliseconds(0) ? kFirstRetry : std::min(d.backoff * 2, kMaxRetry);
    d.retry_at = now + d.backoff;
    return false;
}

bool MessageSender::Worker::ConnectTcp(Delivery& d)
{
    if (d.dest.tcp_port < 1 || d.dest.tcp_port > 65535)
        return Drop(d, "no such port");
    d.fd.reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!d.fd)
        return Drop(d, "socket: " + ErrnoText(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(d.dest.tcp_port));
    if (connect(d.fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        return Verify(d);
    if (errno != EINPROGRESS)
        return Drop(d, "no listener (" + ErrnoText(errno) + ")");
    d.phase = Delivery::Phase::Connecting;
    return false;
}

bool MessageSender::Worker::Verify(Delivery& d)
{
    if (PeerCheck::RequireOwnListener(d.fd.get()) != 0)
        return Drop(d, "refused: the listener is not ours");
    d.phase = Delivery::Phase::Writing;
    return Write(d);
}

bool MessageSender::Worker::Write(Delivery& d)
{
    while (d.written < d.bytes.size()) {
        const ssize_t n = send(d.fd.get(), d.bytes.data() + d.written, d.bytes.size() - d.written,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (n <= 0)
            return Drop(d, "send: " + ErrnoText(errno));
        d.written += static_cast<size_t>(n);
    }
    if (d.dest.unix_path.empty()) {
        // The end of the message for a listener that reads on; the socket
        // stays ours until the listener closes.
        shutdown(d.fd.get(), SHUT_WR);
        m_parked.push_back(Parked{std::move(d.fd), Clock::now() + kLingerLimit});
    }
    return true;
}

bool MessageSender::Worker::Advance(Delivery& d, Clock::time_point now)
{
    if (d.deadline != Clock::time_point() && now >= d.deadline)
        return Drop(d, "the listener did not take it in time");
    switch (d.phase) {
    case Delivery::Phase::Connect:
        return now >= d.retry_at ? StartConnect(d, now) : false;
    case Delivery::Phase::Connecting: {
        pollfd p{d.fd.get(), POLLOUT, 0};
        if (poll(&p, 1, 0) <= 0)
            return false;
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(d.fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err != 0)
            return Drop(d, "no listener (" + ErrnoText(err) + ")");
        return Verify(d);
    }
    case Delivery::Phase::Writing:
        return Write(d);
    }
    return false;
}

void MessageSender::Worker::LingerTick(const std::vector<pollfd>& fds, size_t first, Clock::time_point now)
{
    size_t i = first;
    for (auto it = m_parked.begin(); it != m_parked.end(); ++i) {
        bool done = now >= it->deadline;
        if (!done && i < fds.size() && fds[i].revents != 0) {
            // Whatever the listener says is not for us; its close ends the wait.
            char buf[256];
            const ssize_t n = recv(it->fd.get(), buf, sizeof buf, MSG_DONTWAIT);
            done = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
        }
        it = done ? m_parked.erase(it) : std::next(it);
    }
}

void MessageSender::Worker::Run()
{
    std::vector<pollfd> fds;
    for (;;) {
        // Cleared before the queue is looked at: a post after this wakes
        // the poll below again.
        m_wake_due.store(false);
        {
            const MutexLock lock(m_mutex);
            if (m_stop)
                break;
            TakeMessages();
        }
        Clock::time_point now = Clock::now();
        bool ended = false;
        for (auto it = m_active.begin(); it != m_active.end();) {
            if (Advance(*it, now)) {
                Finished(*it);
                it = m_active.erase(it);
                ended = true;
            } else {
                ++it;
            }
        }

        // Wait for whatever moves next: a new message, a socket, a retry.
        fds.clear();
        fds.push_back(pollfd{m_wake.get(), POLLIN, 0});
        Clock::time_point wake_at = Clock::time_point::max();
        for (const Delivery& d : m_active) {
            wake_at = std::min(wake_at, d.deadline);
            // Every delivery still here has made its first attempt.
            if (d.phase == Delivery::Phase::Connect)
                wake_at = std::min(wake_at, d.retry_at);
            else
                fds.push_back(pollfd{d.fd.get(), POLLOUT, 0});
        }
        const size_t parked_from = fds.size();
        for (const Parked& p : m_parked) {
            wake_at = std::min(wake_at, p.deadline);
            fds.push_back(pollfd{p.fd.get(), POLLIN | POLLRDHUP, 0});
        }
        // Without the eventfd new messages are only found by looking.
        int timeout_ms = m_wake ? -1 : static_cast<int>(kMaxRetry.count());
        // A lane whose delivery ended may have its next message queued.
        if (ended)
            timeout_ms = 0;
        if (wake_at != Clock::time_point::max()) {
            const auto wait = std::chrono::ceil<milliseconds>(wake_at - Clock::now());
            timeout_ms = std::min(timeout_ms < 0 ? 60000 : timeout_ms,
                                  static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 60000)));
        }
        if (poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) {
            LOG_ERROR(kComponent, "poll: %s (%d)", std::strerror(errno), errno);
            std::this_thread::sleep_for(kMaxRetry);
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            while (read(m_wake.get(), &count, sizeof count) > 0) {
            }
        }
        now = Clock::now();
        LingerTick(fds, parked_from, now);
    }
}

MessageSender& MessageSender::Shared()
{
    static MessageSender shared;
    return shared;
}

MessageSender::MessageSender(size_t capacity) : m_worker(std::make_unique<Worker>(capacity)) {}

MessageSender::~MessageSender() = default;

bool MessageSender::SkipAbsent(const Destination& dest)
{
    return m_worker->Absent(dest);
}

void MessageSender::Post(const Destination& dest, const PObject& message, std::string coalesce_key)
{
    if (SkipAbsent(dest))
        return;
    EncodingChannel encoded;
    PStream stream;
    if (stream.Send(encoded, message) != 0) {
        LOG_WARNING(kComponent, "message to %s dropped: it cannot be encoded", Describe(dest).c_str());
        return;
    }
    // A burst fills the queue: its messages keep only their own bytes, not
    // the room the appends grew.
    encoded.bytes.shrink_to_fit();
    m_worker->Post(dest, std::move(encoded.bytes), std::move(coalesce_key));
}

bool MessageSender::Flush(std::chrono::milliseconds limit)
{
    return m_worker->Flush(limit);
}
