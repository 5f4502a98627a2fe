/*
 * Plays the server end of a tunnel request for the tests: a thread accepts one loopback
 * connection, ends TLS on it, reads the HTTP-style request and decrypts its token. The thread runs
 * the test's script only when the TLS handshake succeeded, then copies the recorded request out
 * and sets the signal. That copy is written without a lock, so a test reads it after join(). A
 * second small server sends a banner and echoes bytes, as the target that forwardTo() can connect
 * to.
 */
#include "tests/libquiltunnelclient/stand-in-relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "lib/crypto/cipher.h"
#include "lib/util/base64.h"
#include "libquilcat/lib/io/socket.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "libquiltunnelclient/tunnel-token.h"
#include "tests/libquilcat/lib/bio/test-certificates.h"

using DriftvaleApplication::Socket;
using DriftvaleApplication::UniqueFd;

namespace dvtest {

namespace {

// Reads size bytes as one big-endian number, moving the earlier bytes up by eight bits at each
// step: 00 00 00 10 gives 16. The caller makes sure that at + size stays inside the string.
uint32_t Big(const std::string& bytes, size_t at, size_t size)
{
    uint32_t v = 0;
    for (size_t i = 0; i < size; ++i) {
        v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    }
    return v;
}

void SetBlocking(int fd, bool blocking)
{
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Nobody waits for a relay that never sees its client: a test that failed
// before connecting still ends.
constexpr int kAcceptWaitMs = 10000;
constexpr unsigned int kRelayTimeout = 10;

} // namespace

std::string DecodeRelayToken(const std::string& text, const QUILTunnelSettings& settings, std::string* plain)
{
    // Base64 text is longer than what it decodes to, so a buffer of the text's size is enough; the
    // call puts the real length into size.
    std::string token(text.size(), '\0');
    unsigned size = static_cast<unsigned>(token.size());
    if (!EncBase64Dec(text.data(), static_cast<unsigned>(text.size()), &token[0], &size)) {
        return "not Base64";
    }
    token.resize(size);
    // The fields below are read at fixed offsets without a check of their own, so a token shorter
    // than its fixed part has to be turned away first.
    if (token.size() < kQUILTokenOverhead) {
        return "short token";
    }
    if (Big(token, 0, 2) != kQUILTokenMarker || Big(token, 2, 2) != kQUILTokenVersion) {
        return "wrong marker or version";
    }
    const uint32_t n = Big(token, kQUILTokenLengthOffset, 4);
    // The cipher text must be whole 8-byte blocks and account for the rest of the token: 15 bytes
    // of plain text give n = 16 and a token of 16 + 26 = 42 bytes.
    if (n % 8 != 0 || token.size() != n + kQUILTokenOverhead) {
        return "length field does not fit the token";
    }
    QUILTunnelKey key{};
    // The token carries a seed, not the key, so both ends need the same derivation to arrive at
    // the same key.
    if (settings.derive_key(Big(token, kQUILTokenSeedOffset, 4), key) != 0) {
        return "no key";
    }
    std::vector<uint8_t> out;
    if (Cipher::Run(Cipher::DES_EDE3_CBC, Cipher::DECRYPT, key.data(), key.size(), settings.iv.data(),
                    token.data() + kQUILTokenCipherOffset, n, out) != 0) {
        return "does not decrypt";
    }
    // The first write to *plain: after a problem it still holds what the caller had in it.
    plain->assign(out.begin(), out.end());
    return std::string();
}

void Signal::set()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_set = true;
    m_cv.notify_all();
}

void Signal::wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The flag lets a set() that came before the wait count, and keeps a spurious wakeup from
    // counting.
    m_cv.wait(lock, [this] { return m_set; });
}

// Borrows fd, which the caller keeps open during this object's life and closes afterwards. A
// failed handshake only leaves tlsUp() false.
RelayConnection::RelayConnection(int fd, const QUILTunnelSettings& settings, Signal& signal)
    : m_fd(fd), m_settings(settings), m_signal(signal)
{
    const TestCertificates& certs = TestCertificates::Get();
    EXPECT_EQ(m_tls.setCertificate(certs.serverCert()), 1);
    EXPECT_EQ(m_tls.setPrivateKey(certs.serverKey()), 1);
    m_tls.setTimeout(kRelayTimeout);
    SetBlocking(fd, false);
    Socket socket(fd);
    m_tls_up = m_tls.load(socket) == 0;
}

bool RelayConnection::readRequest()
{
    std::string& raw = m_request.raw;
    while (raw.size() < 4 || raw.compare(raw.size() - 4, 4, "\r\n\r\n") != 0) {
        char c;
        // Reading single bytes stops right at the blank line, so what follows it is not taken into
        // the request. The size limit ends a request that never gets there; lines then stays
        // empty, but raw keeps what came.
        if (raw.size() > 8192 || m_tls.read(&c, 1) != 1) {
            return false;
        }
        raw += c;
    }
    // Stopping two bytes before the end leaves the blank line out: "A: 1\r\n\r\n" has 8 bytes, and
    // after its one line at is 6, where 6 + 2 < 8 fails. raw ends in a line end, so find() always
    // has a match.
    for (size_t at = 0; at + 2 < raw.size();) {
        const size_t end = raw.find("\r\n", at);
        m_request.lines.push_back(raw.substr(at, end - at));
        at = end + 2;
    }
    static const std::string kToken = "X-AuthToken: ";
    for (const std::string& line : m_request.lines) {
        if (line.compare(0, kToken.size(), kToken) == 0) {
            m_request.token_problem =
                DecodeRelayToken(line.substr(kToken.size()), m_settings, &m_request.token_plain);
            return true;
        }
    }
    m_request.token_problem = "no token";
    return true;
}

void RelayConnection::send(const std::string& bytes)
{
    if (m_tls_up) {
        EXPECT_EQ(m_tls.write(bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    } else {
        sendRaw(bytes);
    }
}

void RelayConnection::sendRaw(const std::string& bytes)
{
    EXPECT_TRUE(SendAll(m_fd, bytes));
}

void RelayConnection::dropTls()
{
    m_tls.unload();
    // Sends send() and waitForClose() to the bare socket from here on.
    m_tls_up = false;
    SetBlocking(m_fd, true);
}

void RelayConnection::sendCloseAlert()
{
    SSL_shutdown(m_tls.getSsl());
}

// Works on the bare socket, so a script calls dropTls() first; otherwise the target would get TLS
// records. A pause of kRelayTimeout seconds without traffic also ends it.
void RelayConnection::forwardTo(int port)
{
    const UniqueFd target(Socket::connectIPv4("127.0.0.1", port, 0, nullptr));
    ASSERT_TRUE(target);
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {target.get(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, kRelayTimeout * 1000) <= 0) {
            return;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up or error shows here without POLLIN too; recv() then returns 0 or less and
            // ends the loop.
            if (fds[i].revents == 0) {
                continue;
            }
            char buf[4096];
            const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
            if (n <= 0 || !SendAll(fds[1 - i].fd, buf, static_cast<size_t>(n))) {
                return;
            }
        }
    }
}

void RelayConnection::waitForClose()
{
    char c;
    if (m_tls_up) {
        while (m_tls.read(&c, 1) == 1) {
        }
    } else {
        while (::recv(m_fd, &c, 1, 0) > 0) {
        }
    }
}

StandInRelay::StandInRelay(const QUILTunnelSettings& settings, Script script) : m_settings(settings)
{
    TestCertificates::Get();
    // The thread uses this object's members, so the destructor has to join it before they go away.
    m_thread = std::thread([this, script] {
        pollfd p{m_listener.fd(), POLLIN, 0};
        if (::poll(&p, 1, kAcceptWaitMs) == 1) {
            const UniqueFd fd = m_listener.accept();
            RelayConnection connection(fd.get(), m_settings, m_signal);
            if (connection.tlsUp()) {
                script(connection);
            }
            // Also copied after a failed handshake; the record is then empty.
            m_request = connection.request();
            ::shutdown(fd.get(), SHUT_RDWR);
        }
        // Set even when no client came or TLS failed, so waitForSignal() cannot hang on a relay
        // that has ended.
        m_signal.set();
    });
}

void StandInRelay::join()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

EchoTarget::EchoTarget()
{
    m_thread = std::thread([this] {
        const UniqueFd fd = m_listener.accept();
        if (!fd || !SendAll(fd.get(), kBanner)) {
            return;
        }
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
            if (n <= 0 || !SendAll(fd.get(), buf, static_cast<size_t>(n))) {
                return;
            }
        }
    });
}

EchoTarget::~EchoTarget()
{
    // Wakes an accept that no relay came to.
    ::shutdown(m_listener.fd(), SHUT_RDWR);
    // Waits for the echo loop as well, which ends only once its peer has closed.
    m_thread.join();
}

} // namespace dvtest
