// One small request and its reply over a kept TLS channel, against a bare
// OpenSSL exchange of the same bytes; and a request carrying a file, against
// the channel's own file transfer, to show that the framing copies no file
// data. main prints the ratios.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/server-protocol/server-protocol.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "tests/support/temp-dir.h"

using DriftvaleApplication::UniqueFd;

namespace {

// 16,777,216 bytes. Keep it a multiple of the 1 MiB chunk in Fixture, which writes whole chunks
// only, 16 of them here; sender and receiver both count on exactly this length.
constexpr uint64_t kFileSize = uint64_t(16) << 20;

// A key and a self-signed certificate for the TLS cases, and a file for the
// transfers, on a memory file system so that the disk does not set the pace.
struct Fixture {
    Fixture() : dir("/dev/shm")
    {
        // Writing to a socket whose peer has gone then fails with an error, which ends a server
        // loop, instead of killing the process.
        signal(SIGPIPE, SIG_IGN);
        // -nodes leaves the key without a passphrase, so neither openssl nor the later loading of
        // the key stops to ask for one.
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" +
            (dir / "key.pem") + "' -out '" + (dir / "cert.pem") + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            std::abort();
        }
        // Static setters, so the paths hold for the class and not for one channel. BM_RunProtocol
        // therefore calls Fixture::Get() before any channel turns to TLS, although it ignores the
        // result.
        Channel::SetCERTPath(dir / "cert.pem");
        Channel::SetPriKeyPath(dir / "key.pem");

        const UniqueFd fd(open((dir / "file").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        std::vector<char> chunk(1 << 20);
        uint32_t x = 1;
        for (uint64_t done = 0; done < kFileSize; done += chunk.size()) {
            for (char& c : chunk) {
                // A linear congruential generator that wraps at 32 bits. The top byte is taken
                // because the low bits of such a generator repeat after short periods. From the
                // seed 1 the first x is 1015568748, which gives the byte 60. x carries on from
                // chunk to chunk, so the chunks differ, while every run gets the same file.
                x = x * 1664525u + 1013904223u;
                c = static_cast<char>(x >> 24);
            }
            if (write(fd.get(), chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
                std::abort();
            }
        }
    }

    static const Fixture& Get()
    {
        // Built on the first call and then shared. Server threads call Get too, which is fine
        // because C++ lets one thread construct a local static while the others wait.
        static const Fixture made;
        return made;
    }

    dvtest::TempDir dir;
};

// Both ends of a TCP connection over 127.0.0.1, blocking.
struct Connection {
    Connection()
    {
        const UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The port is left at 0, so the kernel picks a free one, and getsockname writes it back
        // into addr for the connect below.
        if (bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            listen(listener.get(), 1) != 0 ||
            getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            std::abort();
        }
        client.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The kernel completes the connection from the listen backlog, so connect returns before
        // accept4 is called and one thread can do both. The listener closes when the constructor
        // ends; the connected pair stays open.
        if (connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            std::abort();
        }
        server.reset(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

    UniqueFd client;
    UniqueFd server;
};

PObject SmallRequest()
{
    // BM_BareEcho sends the encoded form of this same object, so a change here alters both sides
    // of the ratio alike.
    PObject request;
    InitRequest(request, "get_status");
    request["session"] = "0123456789abcdef0123456789abcdef";
    request["view_id"] = static_cast<PObject::integer_type>(3);
    request["path"] = "/team/plans/2024/roadmap.odt";
    return request;
}

PObject SmallReply()
{
    PObject reply;
    reply["sync_id"] = static_cast<PObject::integer_type>(123456789);
    reply["hash"] = "0123456789abcdef0123456789abcdef";
    reply["mtime"] = static_cast<PObject::integer_type>(1700000000);
    reply["size"] = static_cast<PObject::integer_type>(48213);
    return reply;
}

// The bytes a request (with its header) or a reply puts on the wire.
std::string WireBytes(const PObject& message, bool with_header)
{
    // Has a Channel write the message into one end of a socket pair and reads the raw bytes from
    // the other. Nobody reads during the write, so the message must fit into the socket's buffer;
    // these small ones do.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        std::abort();
    }
    const UniqueFd far(fds[1]);
    Channel ch;
    ch.Open(fds[0], false);
    PStream stream;
    if ((with_header && ProtoWriteHeader(ch, 0, SCMD_REQUEST) != 0) ||
        ProtoWriteReply(ch, stream, message) != 0) {
        std::abort();
    }
    std::string bytes;
    char chunk[4096];
    ssize_t n;
    // The channel is still open, so a blocking recv would wait forever after the last byte.
    // MSG_DONTWAIT makes it fail once the buffer is empty, which ends the loop.
    while ((n = recv(far.get(), chunk, sizeof chunk, MSG_DONTWAIT)) > 0) {
        bytes.append(chunk, static_cast<size_t>(n));
    }
    return bytes;
}

// The server of the protocol cases: answers every request on one channel
// with the reply until the client goes away.
class ProtocolServer {
public:
    ProtocolServer(UniqueFd fd, bool tls, PObject reply)
    {
        // The thread takes over the descriptor and its own copy of the reply. The server's half of
        // the handshake has to run here, because the client's half blocks the benchmark's thread
        // at the same time.
        m_thread = std::thread([fd = fd.release(), tls, reply] {
            Channel ch;
            if (ch.Open(fd, true) != 0 || (tls && ch.ConvertToSSLChannel(true) != 0)) {
                std::abort();
            }
            PStream stream;
            for (;;) {
                unsigned char cmd;
                PObject request;
                // A failed read is the normal way out: it happens once the client's channel is
                // closed.
                if (ProtoReadRequest(ch, stream, cmd, request) != 0 ||
                    ProtoWriteReply(ch, stream, reply) != 0) {
                    return;
                }
            }
        });
    }
    // Waits for the client to go away, so the client's channel must be destroyed before this
    // object.
    ~ProtocolServer() { m_thread.join(); }

private:
    std::thread m_thread;
};

// Argument 1: over TLS; 0: over the plain channel.
void BM_RunProtocol(benchmark::State& state)
{
    Fixture::Get();
    const bool tls = state.range(0) != 0;
    Connection conn;
    ProtocolServer server(std::move(conn.server), tls, SmallReply());
    {
        // The inner block ends the channel's life before server's destructor joins the thread;
        // this holds for the early return as well. In one common scope server would still be
        // destroyed last, but only as long as it is declared first.
        Channel ch;
        // The certificate is self-signed, so no authority vouches for it and the client has to be
        // told to accept it.
        ch.SetAllowUntrust(true);
        if (ch.Open(conn.client.release(), true) != 0 || (tls && ch.ConvertToSSLChannel(false) != 0)) {
            state.SkipWithError("no TLS channel");
            return;
        }
        PStream stream;
        const PObject request = SmallRequest();
        for (auto _ : state) {
            PObject reply;
            if (RunProtocol(ch, stream, SCMD_REQUEST, request, reply) != 0) {
                state.SkipWithError("request failed");
                break;
            }
            benchmark::DoNotOptimize(reply);
        }
    }
}
// The argument becomes part of the name, as in BM_RunProtocol/1/real_time, and main looks the
// result up by that name. Real time is what counts, since half of the work happens on the server's
// thread.
BENCHMARK(BM_RunProtocol)->Arg(1)->Arg(0)->UseRealTime();

// The caller owns the context and frees it. Only the server loads a certificate and key; the
// client skips verification, as the certificate is self-signed.
SSL_CTX* NewContext(bool server)
{
    SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (server) {
        const Fixture& f = Fixture::Get();
        if (SSL_CTX_use_certificate_chain_file(ctx, (f.dir / "cert.pem").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, (f.dir / "key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
            std::abort();
        }
    } else {
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    }
    return ctx;
}

// One side of the reference exchange: TLS through OpenSSL, or the bare
// socket calls.
class EchoEnd {
public:
    // fd is borrowed: SSL_set_fd does not make SSL_free close it, so it must stay open for as long
    // as this object is used. With TLS the constructor blocks until the peer does its half of the
    // handshake, so the two ends have to be made on different threads.
    EchoEnd(int fd, bool tls, bool server) : m_fd(fd)
    {
        if (!tls) {
            return;
        }
        m_ctx = NewContext(server);
        m_ssl = SSL_new(m_ctx);
        SSL_set_fd(m_ssl, fd);
        m_ok = (server ? SSL_accept(m_ssl) : SSL_connect(m_ssl)) == 1;
    }
    ~EchoEnd()
    {
        if (m_ssl != nullptr) {
            // Tells the peer that no more data will come, without waiting for its answer. The
            // peer's SSL_read then returns 0, which ends its loop.
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
            SSL_CTX_free(m_ctx);
        }
    }
    // The destructor frees raw pointers, so a copy would free them twice.
    EchoEnd(const EchoEnd&) = delete;
    EchoEnd& operator=(const EchoEnd&) = delete;

    bool ok() const { return m_ok; }

    bool WriteAll(const std::string& bytes)
    {
        if (m_ssl != nullptr) {
            // On a blocking socket, and without partial writes enabled, SSL_write reports success
            // only after all the bytes are written, so a positive result is enough.
            return SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
        }
        return send(m_fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
    }

    bool ReadFully(std::string& buf)
    {
        size_t done = 0;
        // The size of buf says how much to read. For 100 bytes that arrive as 60 and 40, the
        // second call reads into buf[60] and asks for the 40 that are left. A close or an error
        // before the end gives false; an empty buf gives true without reading.
        while (done < buf.size()) {
            const int n = m_ssl != nullptr ? SSL_read(m_ssl, &buf[done], static_cast<int>(buf.size() - done))
                                           : static_cast<int>(recv(m_fd, &buf[done], buf.size() - done, 0));
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int m_fd;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    // Stays true on a plain connection, which has no handshake that could fail.
    bool m_ok = true;
};

// The reference: the same request and reply bytes with one write and one
// full read on each side per round trip. Argument 1: TLS; 0: plain.
void BM_BareEcho(benchmark::State& state)
{
    const bool tls = state.range(0) != 0;
    const std::string request = WireBytes(SmallRequest(), true);
    const std::string reply = WireBytes(SmallReply(), false);
    Connection conn;
    // The thread uses request and reply by reference, so it must be joined before they go out of
    // scope. conn keeps the descriptor, and the thread gets only its number.
    std::thread server([&, fd = conn.server.get()] {
        EchoEnd end(fd, tls, true);
        // Both sides know the lengths beforehand, so the echo parses nothing and builds no
        // objects; that work is what the ratio shows on top of the transport.
        std::string in(request.size(), '\0');
        while (end.ok() && end.ReadFully(in) && end.WriteAll(reply)) {
        }
    });
    {
        EchoEnd end(conn.client.get(), tls, false);
        if (!end.ok()) {
            // After this the loop below makes no pass, and control still reaches the join. A
            // return here would destroy a thread that is still joinable, which ends the program.
            state.SkipWithError("no TLS connection");
        }
        std::string in(reply.size(), '\0');
        for (auto _ : state) {
            if (!end.WriteAll(request) || !end.ReadFully(in)) {
                state.SkipWithError("echo failed");
                break;
            }
            benchmark::DoNotOptimize(in);
        }
    }
    // A plain EchoEnd sends nothing when it is destroyed, so the server would stay in recv and the
    // join would hang. Shutting the socket down makes that recv return 0.
    shutdown(conn.client.get(), SHUT_RDWR);
    server.join();
    state.counters["request_bytes"] = static_cast<double>(request.size());
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
}
BENCHMARK(BM_BareEcho)->Arg(1)->Arg(0)->UseRealTime();

// Receives whole files into a scratch file per request and answers each.
void ReceiveFiles(UniqueFd fd, bool framed)
{
    const Fixture& f = Fixture::Get();
    Channel ch;
    if (ch.Open(fd.release(), true) != 0) {
        std::abort();
    }
    // Each mode has its own scratch file. It is written from the start for every transfer, so it
    // does not grow beyond one file's length.
    const std::string target = f.dir / (framed ? "framed-target" : "bare-target");
    const UniqueFd out(open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    PStream stream;
    for (;;) {
        if (framed) {
            unsigned char cmd;
            PObject request;
            PObject::binary_type bin;
            bin.path = target;
            // Filled in before the read, since this entry names the path for the incoming file.
            // The request is new on each pass, so nothing of the previous one is left in it.
            request["file"] = bin;
            if (ProtoReadRequest(ch, stream, cmd, request) != 0 ||
                ProtoWriteReply(ch, stream, SmallReply()) != 0) {
                return;
            }
        } else {
            uint64_t received = 0;
            // The single byte is the receiver's answer. It is sent only after the whole file has
            // arrived, and has to be flushed because the client waits for it before its next
            // transfer.
            if (ch.Recvfile(out.get(), 0, kFileSize, nullptr, received) != 0 || ch.WriteByte(1) != 0 ||
                ch.FlushWrite(0) != 0) {
                return;
            }
        }
    }
}

// A 16 MiB binary in a request over a plain channel; the file's bytes go
// from the file to the socket and from the socket to the file in the kernel.
void BM_RequestWithFile(benchmark::State& state)
{
    const Fixture& f = Fixture::Get();
    Connection conn;
    std::thread server(ReceiveFiles, std::move(conn.server), true);
    {
        Channel ch;
        ch.Open(conn.client.release(), true);
        PStream stream;
        PObject request = SmallRequest();
        // The request names the file by path and length, so its contents are not loaded into the
        // object and the same request serves every pass.
        PObject::binary_type bin;
        bin.path = f.dir / "file";
        bin.length = kFileSize;
        request["file"] = bin;
        for (auto _ : state) {
            PObject reply;
            if (RunProtocol(ch, stream, SCMD_EVT_RECV_4, request, reply) != 0) {
                state.SkipWithError("request failed");
                break;
            }
        }
    }
    // The block above has destroyed the client's channel by now, so the receiver's next read fails
    // and its thread returns.
    server.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_RequestWithFile)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference: the same file through the channel's own transfer.
void BM_ChannelSendfile(benchmark::State& state)
{
    const Fixture& f = Fixture::Get();
    Connection conn;
    std::thread server(ReceiveFiles, std::move(conn.server), false);
    {
        Channel ch;
        ch.Open(conn.client.release(), true);
        const UniqueFd in(open((f.dir / "file").c_str(), O_RDONLY | O_CLOEXEC));
        for (auto _ : state) {
            uint8_t ack = 0;
            // Waiting for the answer byte makes a pass cover the receipt of the file and not just
            // its sending, as the reply does in BM_RequestWithFile.
            if (ch.Sendfile(in.get(), 0, kFileSize, nullptr) != 0 || ch.FlushWrite(0) != 0 ||
                ch.ReadByte(&ack) != 0) {
                state.SkipWithError("transfer failed");
                break;
            }
        }
    }
    server.join();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_ChannelSendfile)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps the real time per iteration of every benchmark for the ratios: the
// median when repetitions are asked for, else the one run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            // run_name lacks the suffix of an aggregate, so a median and the single runs it comes
            // from share one key. Among several single runs the last one stays.
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    // The time is in the benchmark's own unit, so a ratio makes sense only between
                    // two benchmarks with the same unit, as the pairs in main have.
                    medians[name] = run.GetAdjustedRealTime();
                }
            } else if (run.iterations > 0) {
                singles[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatio(const char* label, const std::string& measured, const std::string& reference) const
    {
        const double m = Time(measured);
        const double r = Time(reference);
        // Time gives 0 for a benchmark that failed or was filtered out, and then no line is
        // printed, which also avoids dividing by zero.
        if (m > 0 && r > 0) {
            std::printf("%s: %.2f (%s / %s)\n", label, m / r, measured.c_str(), reference.c_str());
        }
    }

private:
    double Time(const std::string& name) const
    {
        const auto median = medians.find(name);
        if (median != medians.end()) {
            return median->second;
        }
        const auto single = singles.find(name);
        return single != singles.end() ? single->second : 0;
    }

    std::map<std::string, double> medians;
    std::map<std::string, double> singles;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered ones exactly, with argument and suffix, or the line is
    // silently left out. A result of 1.25 means that the protocol's round trip takes a quarter
    // longer than the bare one.
    reporter.PrintRatio("request round trip over TLS against bare TLS echo", "BM_RunProtocol/1/real_time",
                        "BM_BareEcho/1/real_time");
    reporter.PrintRatio("request round trip over plain TCP against bare echo", "BM_RunProtocol/0/real_time",
                        "BM_BareEcho/0/real_time");
    reporter.PrintRatio("request with a 16 MiB file against the channel's transfer",
                        "BM_RequestWithFile/real_time", "BM_ChannelSendfile/real_time");
    benchmark::Shutdown();
    return 0;
}
