/*
 * Runs the server: Start prepares the certificate, logs, store and state, listens, and starts one
 * accepting thread, which gives each connection a thread of its own. Each of these threads checks
 * who the peer is and hands the channel to a Dispatcher until the connection ends. The connection
 * list is shared under m_lock; finished entries are joined by Reap, from the accepting thread
 * while it runs and from Stop at the end. Stop wakes the accepting thread through an eventfd and
 * the serving threads by shutting their sockets down.
 */
#include "testserver/test-server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "lib/ipc/peer-check.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-common.h"
#include "libquilcat/lib/bio/ssl-server-socket.h"
#include "testserver/account-handlers.h"
#include "testserver/dispatcher.h"
#include "testserver/exchange.h"
#include "testserver/private-folder.h"
#include "testserver/server-log.h"
#include "testserver/share-links.h"
#include "testserver/standard-handlers.h"

using DriftvaleApplication::UniqueFd;

namespace {

std::string SystemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Compares addresses without ports, since a device's address has none. The pointer may be null
// because getifaddrs lists devices without an address.
bool SameAddress(const sockaddr* a, const sockaddr_storage& b)
{
    if (a == nullptr || a->sa_family != b.ss_family) {
        return false;
    }
    if (a->sa_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
    }
    // Any family but AF_INET is taken for IPv6 here; ListenAddress fills in only these two.
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
}

// The socket address to listen on: 0 for a loopback address (127.0.0.0/8,
// ::1) or one a loopback device holds (as a test gives its own network),
// -1 for anything else, so that the server never listens where another
// machine reaches it.
int ListenAddress(const std::string& text, uint16_t port, sockaddr_storage& addr, socklen_t& len)
{
    auto& v4 = reinterpret_cast<sockaddr_in&>(addr);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(addr);
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        len = sizeof v4;
        if ((ntohl(v4.sin_addr.s_addr) >> 24) == 127) {
            return 0;
        }
    } else if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        len = sizeof v6;
        if (IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr)) {
            return 0;
        }
    } else {
        return -1;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return -1;
    }
    bool found = false;
    for (const ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
        // Both must hold for the same entry: the device is a loopback one and it has this very
        // address.
        found = (i->ifa_flags & IFF_LOOPBACK) != 0 && SameAddress(i->ifa_addr, addr);
    }
    freeifaddrs(list);
    return found ? 0 : -1;
}

} // namespace

// The parts are tied to m_state here, well before Start opens it, because StateFile::Open refuses
// an entry whose kind has no restorer by then.
TestServer::TestServer(const ServerSettings& settings) : m_settings(settings)
{
    m_changes.KeepIn(m_state);
    m_journal.KeepIn(m_state);
    m_accounts.KeepIn(m_state);
    RegisterStandardHandlers(m_handlers, m_changes, m_store, m_state, m_accounts);
    RegisterShareLinkHandler(m_handlers, m_changes, m_settings.share_link);
    // The desktop client sends these on a connection of their own, with the
    // session it logged in with instead of a "connect".
    const Admission own_session = [this](const Exchange& ex) {
        const PObject& session = ex.request()["session"];
        // Unlike in "connect", a session that is no string is refused outright rather than checked
        // as an empty one.
        return session.isString() && SessionAccepted(m_settings, m_accounts, session.asString().str());
    };
    m_handlers.AddAdmission(SCMD_EVT_SEND_2, "download", own_session);
    m_handlers.AddAdmission(SCMD_SHARE_LINK, "get_link", own_session);
}

TestServer::~TestServer()
{
    Stop();
}

int TestServer::UseCertificate(std::string& error)
{
    std::string cert = m_settings.cert_path;
    std::string key = m_settings.key_path;
    if (cert.empty() != key.empty()) {
        error = "a certificate needs its key, and a key its certificate";
        return -1;
    }
    if (cert.empty()) {
        if (m_generated.Generate(error) != 0) {
            return -1;
        }
        cert = m_generated.CertPath();
        key = m_generated.KeyPath();
    }
    // Loads the pair once for trial, so that a bad file or a key that cannot be loaded fails the
    // start with a message rather than a client's later TLS handshake.
    DriftvaleApplication::SslServerSocket probe;
    if (probe.setCertificate(cert) != 1 || probe.setPrivateKey(key) != 1) {
        error = "cannot load the certificate " + cert + " with the key " + key;
        return -1;
    }
    // These are static calls: the paths are set for the Channel class, not for this server object.
    Channel::SetCERTPath(cert);
    Channel::SetPriKeyPath(key);
    return 0;
}

int TestServer::Listen(std::string& error)
{
    if (m_settings.port < 0 || m_settings.port > 65535) {
        error = "port " + std::to_string(m_settings.port) + " is out of range";
        return -1;
    }
    const std::string& address = m_settings.bind_address;
    const std::string where = address + ":" + std::to_string(m_settings.port);
    sockaddr_storage addr{};
    socklen_t addr_len = 0;
    if (ListenAddress(address, static_cast<uint16_t>(m_settings.port), addr, addr_len) != 0) {
        error = "cannot bind " + where + ": not an address of a loopback device";
        return -1;
    }
    UniqueFd fd(::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = SystemError("socket");
        return -1;
    }
    // A server restarted on its port must not wait for the old connections
    // to leave TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), addr_len) != 0) {
        error = SystemError("bind " + where);
        return -1;
    }
    if (::listen(fd.get(), 16) != 0) {
        error = SystemError("listen");
        return -1;
    }
    // Asks the system for the address really bound, because with port 0 the number is known only
    // after the bind; m_port takes it from here.
    socklen_t len = addr_len;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = SystemError("getsockname");
        return -1;
    }
    m_stop_event.reset(::eventfd(0, EFD_CLOEXEC));
    if (!m_stop_event) {
        error = SystemError("eventfd");
        return -1;
    }
    m_port = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(addr).sin6_port
                                              : reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    m_listener = std::move(fd);
    return 0;
}

// The order matters: the state file lies in the store's folder, so the store opens first; the
// state is replayed before the journal is followed; and listening comes last, so no client is
// answered from a half-restored state. A joinable m_acceptor is the mark of a running server,
// which Stop tests too.
int TestServer::Start(std::string& error)
{
    if (m_acceptor.joinable()) {
        error = "the server runs already";
        return -1;
    }
    // A write to a connection the client has closed must fail with EPIPE rather than kill the
    // process; this holds for the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    if (UseCertificate(error) != 0) {
        return -1;
    }
    if (!m_settings.request_log_path.empty()) {
        const int r = m_log.Open(m_settings.request_log_path);
        if (r != 0) {
            error = "cannot open the request log " + m_settings.request_log_path + ": " + std::strerror(-r);
            return -1;
        }
    }
    if (!m_settings.script_path.empty() && m_faults.Follow(m_settings.script_path, error) != 0) {
        return -1;
    }
    if (m_store.Open(m_settings.store_path, error) != 0) {
        return -1;
    }
    // Without a store path the store is a private folder removed at stop, so there is no state to
    // come back to and m_state stays closed.
    if (!m_settings.store_path.empty() && m_state.Open(m_settings.store_path + "/state", error) != 0) {
        return -1;
    }
    if (!m_settings.changes_path.empty() && m_journal.Follow(m_settings.changes_path, error) != 0) {
        return -1;
    }
    if (Listen(error) != 0) {
        return -1;
    }
    m_acceptor = std::thread([this] { AcceptLoop(); });
    LOG_NOTE(kServerLog, "listening on %s:%d", m_settings.bind_address.c_str(), m_port);
    return 0;
}

void TestServer::AcceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listener.get(), POLLIN, 0}, {m_stop_event.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            LOG_ERROR(kServerLog, "poll: %s; no more connections accepted", std::strerror(errno));
            return;
        }
        // Looked at before the listener, so that waiting clients cannot delay a stop.
        if (fds[1].revents != 0) {
            return;
        }
        UniqueFd fd(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: give the open connections a moment to end.
                LOG_WARNING(kServerLog, "accept: %s", std::strerror(errno));
                // The connection not accepted keeps the listener readable, so without this pause
                // poll would return at once and the loop would spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            continue;
        }
        // Comes before the lock because Reap takes m_lock itself, and before the count so that
        // ended connections free their places. With a limit of 64, the 64th connection is served
        // and the 65th refused.
        Reap(false);
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_connections.size() >= static_cast<size_t>(m_settings.max_connections)) {
            LOG_WARNING(kServerLog, "%d connections served already; one more refused",
                        m_settings.max_connections);
            ::shutdown(fd.get(), SHUT_RDWR);
            continue;
        }
        auto conn = std::make_unique<Connection>();
        // A second descriptor for the same socket: Stop can shut the connection down through it,
        // whatever the serving thread has done with its own, and its number cannot be reused while
        // the entry lives.
        conn->wake.reset(::dup(fd.get()));
        Connection* const c = conn.get();
        // The raw pointer stays good because Reap destroys a Connection only after joining its
        // thread. m_lock is held until the entry is in the list, and done is set last, once Serve
        // has returned.
        conn->thread = std::thread([this, c, raw = fd.release(), number = ++m_accepted] {
            Serve(UniqueFd(raw), number);
            c->done = true;
        });
        m_connections.push_back(std::move(conn));
    }
}

// With serve_uid 1001 a peer run by user 1001 passes at once; another peer, or one whose user
// cannot be read, must still pass the same-user check. A serve_uid of -1 skips the first test.
bool TestServer::Admitted(int fd) const
{
    uid_t peer = 0;
    if (m_settings.serve_uid >= 0 && PeerCheck::PeerUid(fd, peer) == 0 &&
        static_cast<int64_t>(peer) == m_settings.serve_uid)
        return true;
    return PeerCheck::RequireSameUser(fd) == 0;
}

void TestServer::Serve(UniqueFd fd, uint64_t number)
{
    // A refused peer needs the shutdown: the wake descriptor keeps the socket open until the entry
    // is reaped, so closing this one alone would not end the connection for the client.
    if (!Admitted(fd.get())) {
        ::shutdown(fd.get(), SHUT_RDWR);
        return;
    }
    ServerChannel ch;
    if (ch.Open(fd.release(), true) != 0) {
        ch.Close();
        return;
    }
    // A folder of the connection's own, so that the creates of connections
    // that upload side by side do not queue on one folder's lock.
    PrivateFolder received;
    // The folder is made at the first call that needs it, so a connection that receives no file
    // creates none; later calls return the same path. If it cannot be made, the warning is logged
    // and the path is returned as it stands.
    const auto receive_folder = [&received] {
        std::string error;
        if (received.path().empty() && received.Make("driftvale-testserver-received", error) != 0) {
            LOG_WARNING(kServerLog, "no folder to receive files in: %s", error.c_str());
        }
        return received.path();
    };
    Dispatcher(m_handlers, m_faults, m_log, m_settings, number, receive_folder).Serve(ch);
    ch.Close();
}

// Moves the entries out under the lock and joins them after releasing it, so that waiting for a
// thread does not block others on m_lock. With all set it also waits for threads still serving, so
// their sockets must be shut down first.
void TestServer::Reap(bool all)
{
    std::list<std::unique_ptr<Connection>> finished;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& conn : finished) {
        conn->thread.join();
    }
}

// Does nothing when the server never ran or has stopped already, so the destructor may call it
// again after an explicit stop.
void TestServer::Stop()
{
    if (!m_acceptor.joinable()) {
        return;
    }
    // An eventfd takes writes of eight bytes, hence the 64-bit value.
    const uint64_t one = 1;
    if (::write(m_stop_event.get(), &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
        LOG_ERROR(kServerLog, "cannot wake the accepting thread: %s", std::strerror(errno));
    }
    // Joined first: afterwards no connection can be added behind the loop below, and the two
    // descriptors the thread polls can be closed.
    m_acceptor.join();
    m_listener.reset();
    m_stop_event.reset();
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        for (const auto& conn : m_connections) {
            ::shutdown(conn->wake.get(), SHUT_RDWR);
        }
    }
    // The shutdowns above make blocked reads return; without them this would wait on each idle
    // client. The journal stops only once no connection is served any more.
    Reap(true);
    m_journal.Stop();
    LOG_NOTE(kServerLog, "stopped");
}
