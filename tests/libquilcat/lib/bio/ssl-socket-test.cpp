/*
 * Tests the TLS client and server streams against each other over loopback connections: which
 * certificates and host names are accepted, how a handshake fails, and how bytes and records cross
 * afterwards. TlsServer runs the server end on its own thread, because load waits for the other
 * side, while the test drives the client through Load. What the serve function stores for the test
 * is read after join. The client's settings, such as verification, host name, timeout and
 * buffering, are made before load, as the handshake takes place inside it.
 */
#include "libquilcat/lib/bio/ssl-client-socket.h"
#include "libquilcat/lib/bio/ssl-server-socket.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "libquilcat/lib/bio/buffered-io.h"
#include "libquilcat/lib/io/file.h"
#include "libquilcat/lib/io/socket.h"
#include "tests/libquilcat/lib/bio/test-certificates.h"
#include "tests/libquilcat/lib/io/loopback.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"

using namespace DriftvaleApplication;

namespace {

const dvtest::TestCertificates& Certs()
{
    return dvtest::TestCertificates::Get();
}

// The TLS server end of a loopback connection, run on its own thread: it
// accepts the handshake, then does what the test asks with the stream.
class TlsServer {
public:
    // The certificate, key and descriptor are taken on the caller's thread, the handshake runs on
    // the new one, and serve is called only if it succeeded. Variables that serve refers to must
    // be declared before the server, so that they outlive the join in its destructor.
    TlsServer(dvtest::LoopbackPair& pair, const std::string& cert, const std::string& key,
              std::function<void(SslServerSocket&)> serve = nullptr)
    {
        fcntl(pair.far.get(), F_SETFL, fcntl(pair.far.get(), F_GETFL) | O_NONBLOCK);
        EXPECT_EQ(m_server.setCertificate(cert), 1);
        EXPECT_EQ(m_server.setPrivateKey(key), 1);
        const int fd = pair.far.get();
        m_thread = std::thread([this, fd, serve] {
            Socket s(fd);
            m_result = m_server.load(s);
            if (m_result == 0 && serve) {
                serve(m_server);
            }
        });
    }
    ~TlsServer() { join(); }

    // Can be called again: the thread is joined once and m_result remains. It waits for a
    // handshake or serve function still running, which is why many tests close the near end first.
    int join()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_result;
    }

private:
    SslServerSocket m_server;
    std::thread m_thread;
    int m_result = -1;
};

int Load(SslClientSocket& client, const dvtest::LoopbackPair& pair)
{
    Socket s(pair.near.get());
    return client.load(s);
}

// signedByCa picks the server's certificate, and trustCa says whether the client is told of the
// test authority. error is what the client must report, with 0 for a load that succeeds.
struct VerifyCase {
    const char* name;
    bool signedByCa;
    bool trustCa;
    const char* hostname;
    int error;
};

TEST(SslSocketTest, ChainAndHostNameDecideWhileVerifying)
{
    // Alternative names and the common name both count, and case does not: FILES.example.net and
    // wrong.example pass, while other.example matches none of them.
    const std::vector<VerifyCase> cases = {
        {"alternative name matches though the common name is wrong", true, true, "localhost", 0},
        {"second alternative name", true, true, "FILES.example.net", 0},
        {"common name", true, true, "wrong.example", 0},
        {"another host", true, true, "other.example", BufferedIOBase::BIO_ERR_SSL_VERIFY},
        {"no host name: only the chain decides", true, true, "", 0},
        {"unknown authority", true, false, "", BufferedIOBase::BIO_ERR_SSL_VERIFY},
        {"self-signed", false, true, "localhost", BufferedIOBase::BIO_ERR_SSL_VERIFY},
    };
    for (const VerifyCase& c : cases) {
        dvtest::LoopbackPair pair;
        TlsServer server(pair, c.signedByCa ? Certs().serverCert() : Certs().selfCert(),
                         c.signedByCa ? Certs().serverKey() : Certs().selfKey());
        SslClientSocket client;
        if (c.trustCa) {
            client.setVerifyCa(Certs().ca());
        }
        client.setVerifyHostname(c.hostname);
        EXPECT_EQ(Load(client, pair), c.error == 0 ? 0 : -1) << c.name;
        EXPECT_EQ(client.error(), c.error) << c.name;
        EXPECT_EQ(client.getSsl() != nullptr, c.error == 0) << c.name;
        // Hangs up before the join, so that a server whose client gave up does not wait for more.
        pair.near.reset();
        server.join();
    }
}

TEST(SslSocketTest, PinnedSelfSignedServerPassesUntilItsCertificateChanges)
{
    std::string pin;
    {
        dvtest::LoopbackPair pair;
        TlsServer server(pair, Certs().selfCert(), Certs().selfKey());
        SslClientSocket client;
        client.setVerify(false);
        ASSERT_EQ(Load(client, pair), 0);
        EXPECT_EQ(client.getPeerSSLSignature(pin), 0);
    }
    // The issuer's signature value itself, 256 bytes for this RSA key, as
    // lower-case pairs joined by colons on one line.
    EXPECT_EQ(pin.size(), 767u);
    // 256 pairs make 512 digits and 255 colons, 767 characters in all. The pattern allows no colon
    // at the end.
    EXPECT_TRUE(std::regex_match(pin, std::regex("([0-9a-f]{2}:)*[0-9a-f]{2}")));
    EXPECT_EQ(pin, Certs().printedSignature(Certs().selfCert()));

    struct PinCase {
        std::string cert;
        std::string key;
        bool verify;
        int error;
    };
    const std::vector<PinCase> cases = {
        {Certs().selfCert(), Certs().selfKey(), false, 0},
        {Certs().otherCert(), Certs().otherKey(), false, BufferedIOBase::BIO_ERR_SSL_SIGNATURE},
        // The pin is checked whether or not verification is on, and first.
        {Certs().otherCert(), Certs().otherKey(), true, BufferedIOBase::BIO_ERR_SSL_SIGNATURE},
    };
    // In the third case both checks would refuse the certificate, so the signature error shows
    // which comes first.
    for (const PinCase& c : cases) {
        dvtest::LoopbackPair pair;
        TlsServer server(pair, c.cert, c.key);
        SslClientSocket client;
        client.setVerify(c.verify);
        client.setVerifySignature(pin);
        EXPECT_EQ(Load(client, pair), c.error == 0 ? 0 : -1) << c.cert;
        EXPECT_EQ(client.error(), c.error) << c.cert;
        pair.near.reset();
        server.join();
    }
}

// The authorities a stream trusts are read only when it checks the chain:
// a pinned stream that does not holds none, and the system's (hundreds of
// certificates) are never read for it.
TEST(SslSocketTest, OnlyAStreamThatVerifiesLoadsAuthorities)
{
    for (const bool verify : {false, true}) {
        dvtest::LoopbackPair pair;
        TlsServer server(pair, Certs().serverCert(), Certs().serverKey());
        SslClientSocket client;
        client.setVerify(verify);
        // The file is set in both rounds, so an empty store shows that it was not read.
        client.setVerifyCa(Certs().ca());
        ASSERT_EQ(Load(client, pair), 0) << verify;
        // The store and its object list still belong to the context, so nothing is freed here.
        X509_STORE* const store = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(client.getSsl()));
        EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store)), verify ? 1 : 0) << verify;
        pair.near.reset();
        server.join();
    }
}

// The self-signed certificate does not lead to the test authority, so the client refuses it. The
// error stays on client, while plain must remain usable as far as its own state tells.
TEST(SslSocketTest, FailedHandoverLeavesThePlainStreamInPlace)
{
    dvtest::LoopbackPair pair;
    TlsServer server(pair, Certs().selfCert(), Certs().selfKey());
    Socket s(pair.near.get());
    BufferedIO plain;
    ASSERT_EQ(plain.load(s), 0);
    SslClientSocket client;
    client.setVerifyCa(Certs().ca());
    EXPECT_EQ(plain.handoverTo(client), -1);
    EXPECT_EQ(client.error(), BufferedIOBase::BIO_ERR_SSL_VERIFY);
    EXPECT_TRUE(plain.isGoodToRead());
    EXPECT_TRUE(plain.isGoodToWrite());
}

TEST(SslSocketTest, LoadNeedsASocket)
{
    File file(STDIN_FILENO);
    SslClientSocket client;
    EXPECT_EQ(client.load(file), -1);
    EXPECT_EQ(client.error(), BufferedIOBase::BIO_ERR_SSL_NOT_SOCKET);
    SslServerSocket server;
    EXPECT_EQ(server.load(file), -1);
    EXPECT_EQ(server.error(), BufferedIOBase::BIO_ERR_SSL_NOT_SOCKET);
    // The setters give 1 for success and 0 for failure, where load gives 0 and -1.
    EXPECT_EQ(server.setCertificate("/nonexistent.pem"), 0);
    EXPECT_EQ(server.setPrivateKey("/nonexistent.key"), 0);
}

TEST(SslSocketTest, PeerThatHangsUpInTheHandshakeFailsTheLoad)
{
    dvtest::LoopbackPair pair;
    std::thread peer([&pair] {
        // Takes the client's hello, then closes without a word.
        char hello[64];
        // Waiting for the hello makes sure that the client is already in its handshake. Closing
        // with part of it unread sends a reset on Linux, otherwise a plain end of stream; the load
        // has to fail either way.
        recv(pair.far.get(), hello, sizeof hello, 0);
        pair.far.reset();
    });
    SslClientSocket client;
    client.setVerify(false);
    EXPECT_EQ(Load(client, pair), -1);
    EXPECT_EQ(client.error(), BufferedIOBase::BIO_ERR_SYS);
    peer.join();
}

// The TCP connection stands but nobody answers on it, so the timeout is what must end the load. It
// has to be set before load, where the handshake runs.
TEST(SslSocketTest, SilentPeerTimesTheHandshakeOut)
{
    dvtest::LoopbackPair pair;
    SslClientSocket client;
    client.setVerify(false);
    client.setTimeout(1);
    EXPECT_EQ(Load(client, pair), -1);
    EXPECT_EQ(client.error(), BufferedIOBase::BIO_ERR_TIMEOUT);
}

TEST(SslSocketTest, ReadEndsWithThePeerEitherWay)
{
    const std::string data(100000, 'x');
    for (const bool alert : {false, true}) {
        dvtest::LoopbackPair pair;
        TlsServer server(pair, Certs().selfCert(), Certs().selfKey(), [&](SslServerSocket& s) {
            EXPECT_EQ(s.write(data.data(), data.size()), static_cast<ssize_t>(data.size()));
            if (alert) {
                // Sends the closing alert. The other round relies on unload sending none by
                // itself.
                SSL_shutdown(s.getSsl());
            }
            s.unload();
            pair.far.reset();
        });
        SslClientSocket client;
        client.setVerify(false);
        ASSERT_EQ(Load(client, pair), 0);
        // Has room for 200000 bytes where 100000 come, so the read must run into the end of the
        // connection and still return the count of what arrived.
        std::string buf(2 * data.size(), '\0');
        EXPECT_EQ(client.read(&buf[0], buf.size()), static_cast<ssize_t>(data.size()));
        EXPECT_EQ(buf.substr(0, data.size()), data);
        EXPECT_FALSE(client.isGoodToRead());
        EXPECT_FALSE(client.isGoodToWrite());
        // A closing alert is a clean end; a bare hang-up is not.
        EXPECT_EQ(client.error(), alert ? 0 : BufferedIOBase::BIO_ERR_SYS) << alert;
    }
}

// A global, because OpenSSL's verify callback has no argument for the caller's own data.
std::atomic<int> g_callbackCalls{0};

// Zero tells OpenSSL to reject the certificate. The test shows that this answer does not stop a
// client with verification off.
int CountingCallback(int, X509_STORE_CTX*)
{
    ++g_callbackCalls;
    return 0;
}

TEST(SslSocketTest, VerifyCallbackSeesTheChainButNeverStopsTheHandshake)
{
    dvtest::LoopbackPair pair;
    TlsServer server(pair, Certs().selfCert(), Certs().selfKey());
    SslClientSocket client;
    client.setVerify(false);
    client.setVerifyCallback(CountingCallback);
    ASSERT_EQ(Load(client, pair), 0);
    EXPECT_GT(g_callbackCalls.load(), 0);
    // The chain is still judged bad although the load went through, and a caller can ask for that
    // afterwards. With no pin set, the signature check passes.
    EXPECT_EQ(client.verifyResult(), -1);
    EXPECT_EQ(client.verifySignature(), 0);
}

// The client sends the name during the handshake even with verification off. Server name
// indication is for host names only, so an address, with or without brackets, and an empty name
// must send nothing.
TEST(SslSocketTest, AHostNameGoesAsServerNameIndicationAnAddressDoesNot)
{
    const std::pair<const char*, const char*> cases[] = {
        {"files.example.net", "files.example.net"},
        {"localhost", "localhost"},
        {"127.0.0.1", ""},
        {"::1", ""},
        {"[::1]", ""},
        {"", ""},
    };
    for (const auto& [host, indicated] : cases) {
        dvtest::LoopbackPair pair;
        std::string seen = "(none yet)";
        TlsServer server(pair, Certs().serverCert(), Certs().serverKey(), [&](SslServerSocket& s) {
            const char* const name = SSL_get_servername(s.getSsl(), TLSEXT_NAMETYPE_host_name);
            seen = name != nullptr ? name : "";
        });
        SslClientSocket client;
        client.setVerify(false);
        client.setVerifyHostname(host);
        EXPECT_EQ(Load(client, pair), 0) << host;
        // The server's thread writes seen, so it is compared only after this join.
        EXPECT_EQ(server.join(), 0) << host;
        EXPECT_EQ(seen, indicated) << host;
    }
}

TEST(SslSocketTest, StreamsShareOneContextPerCaFileUntilTheFileChanges)
{
    dvtest::TempDir dir;
    const std::string ca = dir / "ca.pem";
    dvtest::WriteFile(ca, dvtest::ReadFile(Certs().ca()));
    // Verifies the CA-signed server against the file at ca: the load's
    // result and the context the connection used.
    const auto connect = [&](SSL_CTX*& used) {
        dvtest::LoopbackPair pair;
        TlsServer server(pair, Certs().serverCert(), Certs().serverKey());
        SslClientSocket client;
        client.setVerifyCa(ca);
        client.setVerifyHostname("localhost");
        const int r = Load(client, pair);
        used = client.getSsl() != nullptr ? SSL_get_SSL_CTX(client.getSsl()) : nullptr;
        pair.near.reset();
        server.join();
        return r;
    };
    SSL_CTX* first = nullptr;
    SSL_CTX* second = nullptr;
    ASSERT_EQ(connect(first), 0);
    ASSERT_EQ(connect(second), 0);
    // The addresses are only compared. The clients they came from are gone, so nothing here may
    // look inside the contexts.
    EXPECT_EQ(first, second);

    // Another authority in the same place is read again, and decides.
    dvtest::WriteFile(ca, dvtest::ReadFile(Certs().selfCert()));
    SSL_CTX* third = nullptr;
    // The server's certificate was not issued by the self-signed one now in the file. A context
    // kept from the earlier content would let this load pass.
    EXPECT_EQ(connect(third), -1);
    dvtest::WriteFile(ca, dvtest::ReadFile(Certs().ca()));
    EXPECT_EQ(connect(third), 0);
}

// The threads load at the same time with the same authority file, so they meet in the shared
// context. They only count successes, and the check waits for the joins: 4 threads with 5
// connections each give 20.
TEST(SslSocketTest, SeveralThreadsConvertAtOnceWithTheSharedContext)
{
    std::vector<std::thread> threads;
    std::atomic<int> verified{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                dvtest::LoopbackPair pair;
                TlsServer server(pair, Certs().serverCert(), Certs().serverKey());
                SslClientSocket client;
                client.setVerifyCa(Certs().ca());
                client.setVerifyHostname("files.example.net");
                if (Load(client, pair) == 0) {
                    ++verified;
                }
                pair.near.reset();
                server.join();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(verified.load(), 20);
}

// Counts the records a connection writes.
void CountWrittenRecords(int write_p, int, int content_type, const void*, size_t, SSL*, void* arg)
{
    // OpenSSL reports a record's header under this pseudo type, with write_p 1 for what is sent.
    // Counting headers therefore counts records, and leaves out the messages inside them and
    // incoming traffic.
    if (write_p == 1 && content_type == SSL3_RT_HEADER) {
        ++*static_cast<std::atomic<int>*>(arg);
    }
}

// With a write buffer a message of many small writes crosses as one record
// in one send, not one record (and one segment held back by Nagle) per write.
// Without one, as the relay tunnel's users have it, every write is its own
// records at once.
TEST(SslSocketTest, SmallWritesLeaveInWholeRecordsAtFlush)
{
    // records is the total after the flush. Unbuffered, 400 bytes in chunks of 8 are 50 writes and
    // so 50 records. Buffered, 40000 bytes fill more than two buffers of 16384 and less than
    // three, which gives 3.
    struct Case {
        bool buffered;
        size_t size;
        size_t chunk;
        int records;
    };
    // A buffer of 16384 bytes takes 163 chunks of 100 bytes before it fills.
    for (const Case& c : {Case{true, 400, 8, 1}, Case{true, 40000, 100, 3}, Case{false, 400, 8, 50}}) {
        std::string message(c.size, '\0');
        for (size_t i = 0; i < message.size(); ++i) {
            message[i] = static_cast<char>('a' + i % 23);
        }
        dvtest::LoopbackPair pair;
        std::string got(message.size(), '\0');
        TlsServer server(pair, Certs().selfCert(), Certs().selfKey(), [&](SslServerSocket& s) {
            s.setTimeout(5);
            // A failed read gives -1, which becomes an empty string and so a mismatch below.
            got.resize(static_cast<size_t>(std::max<ssize_t>(s.read(&got[0], got.size()), 0)));
        });
        SslClientSocket client;
        client.setVerify(false);
        if (c.buffered) {
            client.bufferWrites();
        }
        ASSERT_EQ(Load(client, pair), 0);
        std::atomic<int> records{0};
        // Attached after the load, so the handshake's records are not counted.
        SSL_set_msg_callback(client.getSsl(), CountWrittenRecords);
        SSL_set_msg_callback_arg(client.getSsl(), &records);
        size_t before = 0;
        for (size_t at = 0; at < message.size(); at += c.chunk) {
            const size_t n = std::min(c.chunk, message.size() - at);
            ASSERT_EQ(client.write(message.data() + at, n), static_cast<ssize_t>(n));
            // After 163 chunks of 100 bytes, 16300 are written, still under 16384, so no record
            // may have left. With chunks of 8 this point, 1304, lies past the end of the message
            // and before stays 0.
            if (at + n == c.chunk * 163) {
                before = static_cast<size_t>(records);
            }
        }
        // Until the flush the last record is held back, so 0 of 1 or 2 of 3 have gone; without a
        // buffer the 50 have left already.
        EXPECT_EQ(records, c.buffered ? c.records - 1 : c.records) << c.size;
        ASSERT_EQ(client.flush(), 0);
        EXPECT_EQ(records, c.records) << c.size;
        if (c.buffered) {
            EXPECT_EQ(before, 0u) << "a record left before the buffer was full";
        }
        EXPECT_EQ(server.join(), 0);
        EXPECT_EQ(got, message) << c.size;
    }
}

// Nothing written without a flush is left behind: a read that waits for the
// peer sends it first (else both ends would wait for each other), and so does
// dropping the TLS layer, after which the bare socket goes on.
TEST(SslSocketTest, BufferedWritesGoOutBeforeAReadWaitsAndBeforeUnload)
{
    dvtest::LoopbackPair pair;
    std::string asked;
    TlsServer server(pair, Certs().selfCert(), Certs().selfKey(), [&](SslServerSocket& s) {
        s.setTimeout(5);
        s.bufferWrites();
        char buf[4];
        if (s.read(buf, sizeof buf) == 4) {
            asked.assign(buf, 4);
            EXPECT_EQ(s.write("pong", 4), 4);
        }
        // pong was written without a flush, so unload has to send it before the bare bytes follow
        // on the same socket.
        s.unload();
        EXPECT_TRUE(dvtest::SendAll(pair.far.get(), "bare"));
    });
    SslClientSocket client;
    client.setVerify(false);
    client.setTimeout(5);
    client.bufferWrites();
    ASSERT_EQ(Load(client, pair), 0);
    ASSERT_EQ(client.write("ping", 4), 4);
    char buf[4];
    ASSERT_EQ(client.read(buf, sizeof buf), 4) << client.error();
    EXPECT_EQ(std::string(buf, 4), "pong");
    EXPECT_EQ(server.join(), 0);
    EXPECT_EQ(asked, "ping");
    // bare must still be on the socket at this point. Had the client read past the record with
    // pong, those bytes would be lost with its TLS layer.
    client.unload();
    Socket(pair.near.get()).setBlocking(true);
    EXPECT_EQ(dvtest::RecvAll(pair.near.get(), 4), "bare");
}

// Counts the reads from the socket that brought bytes.
long CountSocketReads(BIO* bio, int oper, const char*, size_t, int, long, int ret, size_t*)
{
    // The callback runs before and after an operation, and BIO_CB_RETURN marks the call after it,
    // when ret is known. ret is handed back unchanged, since OpenSSL takes it as the operation's
    // result.
    if (oper == (BIO_CB_READ | BIO_CB_RETURN) && ret > 0) {
        ++*reinterpret_cast<int*>(BIO_get_callback_arg(bio));
    }
    return ret;
}

// A reply of several records that has arrived whole is taken in one read
// from the socket by a stream that reads ahead (as a channel's does), and in
// a read for each record's header and one for its body by one that does not
// (as the relay tunnel's handshake, whose socket goes on after it).
TEST(SslSocketTest, ReadAheadTakesARepliesRecordsInOneRead)
{
    // Each part is flushed on its own and is shorter than the 16384 bytes a record can carry, so
    // the reply is three records.
    const std::string parts[] = {"first reply record", std::string(5000, 'x'), "last"};
    std::string message;
    for (const std::string& part : parts) {
        message += part;
    }
    for (const bool ahead : {true, false}) {
        dvtest::LoopbackPair pair;
        TlsServer server(pair, Certs().selfCert(), Certs().selfKey(), [&](SslServerSocket& s) {
            s.setTimeout(5);
            s.bufferWrites();
            for (const std::string& part : parts) {
                EXPECT_EQ(s.write(part.data(), part.size()), static_cast<ssize_t>(part.size()));
                EXPECT_EQ(s.flush(), 0);
            }
        });
        SslClientSocket client;
        client.setVerify(false);
        client.setTimeout(5);
        if (ahead) {
            client.readAhead();
        }
        ASSERT_EQ(Load(client, pair), 0);
        ASSERT_EQ(server.join(), 0);
        // Every byte the server wrote is acknowledged, so on the client's side.
        const int far = pair.far.get();
        // The join shows only that the bytes were written. SIOCOUTQ counts those not yet
        // acknowledged; without waiting for zero, the single read could find just part of the
        // reply.
        ASSERT_TRUE(dvtest::WaitFor([far] {
            int unsent = -1;
            return ioctl(far, SIOCOUTQ, &unsent) == 0 && unsent == 0;
        }));
        int reads = 0;
        // The callback goes on after the load, so the handshake's reads do not count, and its
        // argument is set first so that it is there when the callback runs.
        BIO* const bio = SSL_get_rbio(client.getSsl());
        BIO_set_callback_arg(bio, reinterpret_cast<char*>(&reads));
        BIO_set_callback_ex(bio, CountSocketReads);
        std::string got(message.size(), '\0');
        ASSERT_EQ(client.read(&got[0], got.size()), static_cast<ssize_t>(got.size())) << client.error();
        // Taken off while reads still exists, because the client is destroyed after it.
        BIO_set_callback_ex(bio, nullptr);
        EXPECT_EQ(got, message);
        if (ahead) {
            EXPECT_EQ(reads, 1);
        } else {
            // Three records with a header and a body each give six reads. More are allowed, as a
            // body can come in pieces.
            EXPECT_GE(reads, 2 * 3);
        }
    }
}

class HostnameProbe : public SslClientSocket {
public:
    using SslClientSocket::matchHostname;
};

TEST(SslSocketTest, CertificateNamesMatchHostNames)
{
    struct Case {
        const char* certName;
        const char* host;
        bool match;
    };
    // A star stands for one whole label, and the bare domain behind it matches too: example.net
    // and files.example.net pass, a.b.example.net does not. A star alone, or one that is only part
    // of a label, matches neither host tried here.
    const std::vector<Case> cases = {
        {"*.example.net", "example.net", true},
        {"*.example.net", "files.example.net", true},
        {"*.example.net", "FILES.Example.NET", true},
        {"*.example.net", "a.b.example.net", false},
        {"*.example.net", "example", false},
        {"EXAMPLE.net", "example.NET", true},
        {"example.net", "example.net.evil", false},
        {"*", "example", false},
        {"*foo.example.net", "x.foo.example.net", false},
    };
    for (const Case& c : cases) {
        HostnameProbe probe;
        probe.setVerifyHostname(c.host);
        EXPECT_EQ(probe.matchHostname(c.certName), c.match) << c.certName << " vs " << c.host;
    }
    // A name with an embedded NUL is not cut short at it.
    HostnameProbe probe;
    probe.setVerifyHostname("example.net");
    // The length is 11 for example.net, 1 for the NUL and 5 for .evil. Without it the string would
    // end at the NUL and match.
    EXPECT_FALSE(probe.matchHostname(std::string("example.net\0.evil", 17)));
    // Without a connection there is no certificate to match.
    EXPECT_EQ(probe.verifyHostname(), -1);
}

} // namespace
