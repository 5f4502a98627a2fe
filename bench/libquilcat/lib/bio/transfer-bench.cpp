// File transfer over 127.0.0.1 through the streams, against the bare system
// and OpenSSL loops that a channel's file transfer must come close to.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libquilcat/lib/bio/buffered-io.h"
#include "libquilcat/lib/bio/ssl-client-socket.h"
#include "libquilcat/lib/bio/ssl-server-socket.h"
#include "libquilcat/lib/io/socket.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "tests/support/temp-dir.h"

using namespace DriftvaleApplication;

namespace {

// Times a 64 MiB copy from one file to another across a loopback TCP connection in four ways:
// plain and TLS, each once with bare calls and once through the stream classes. The cases share
// one lazily built fixture with the source file, key and certificate, and each iteration opens its
// own connection and files. In each case a second thread sends while the benchmark's thread
// receives and writes, because the file is far larger than the socket buffers and either side
// alone would block. The sender is joined before the descriptors it uses go out of scope.
constexpr size_t kFileSize = size_t(64) << 20;
// Buffers of the bare loops: as large as is useful for each.
constexpr size_t kBarePlainBuffer = size_t(1) << 20;
// 65536 bytes, so a full SSL_write fills four TLS records of at most 16384 bytes.
constexpr size_t kBareSslBuffer = size_t(64) << 10;

// Source and destination on a memory file system, so that the disk does not
// set the pace; a key and a self-signed certificate for the TLS cases.
struct Fixture {
    Fixture() : dir("/dev/shm")
    {
        // A write to a connection whose other end has closed then returns an error instead of
        // ending the process.
        signal(SIGPIPE, SIG_IGN);
        const UniqueFd fd(open((dir / "src").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        std::vector<char> chunk(1 << 20);
        uint32_t x = 1;
        // 64 MiB is a whole number of 1 MiB chunks, so 64 rounds give exactly kFileSize. A size
        // that is not a multiple would overshoot.
        for (size_t done = 0; done < kFileSize; done += chunk.size()) {
            for (char& c : chunk) {
                // A linear congruential generator with a fixed seed, so each run sends the same
                // bytes. The product wraps modulo 2^32, and the top byte is taken because the low
                // bits repeat after short periods. From x = 1 the first value is 1015568748, whose
                // top byte is 60.
                x = x * 1664525u + 1013904223u;
                c = static_cast<char>(x >> 24);
            }
            // A short write aborts as well, since the cases count on a source of the full size.
            if (write(fd.get(), chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
                std::abort();
            }
        }
        // With -nodes the key is stored unencrypted, so loading it asks for no passphrase.
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" +
            (dir / "key.pem") + "' -out '" + (dir / "cert.pem") + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            std::abort();
        }
    }

    // Built on the first call and kept until the process exits, so the file and the key pair are
    // made once for all cases.
    static const Fixture& Get()
    {
        static const Fixture made;
        return made;
    }

    dvtest::TempDir dir;
};

// Makes a connected TCP pair within one thread. The port is left at 0 for the kernel to choose,
// and getsockname reads it back for connect. The kernel completes the handshake through the listen
// queue, so connect returns before accept4 is called. The listener closes at the end of the
// constructor, and the pair lives on.
struct Connection {
    Connection()
    {
        UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len);
        listen(listener.get(), 1);
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        sender.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        connect(sender.get(), reinterpret_cast<sockaddr*>(&addr), len);
        receiver.reset(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }

    // Called by the stream cases before they wrap the descriptors; the bare loops keep them
    // blocking. The existing flags are read first so that only O_NONBLOCK is added.
    void nonBlocking() const
    {
        for (const int fd : {sender.get(), receiver.get()}) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }

    UniqueFd sender;
    UniqueFd receiver;
};

UniqueFd OpenSource()
{
    return UniqueFd(open((Fixture::Get().dir / "src").c_str(), O_RDONLY | O_CLOEXEC));
}

// O_TRUNC empties the file each time, so no iteration gets to overwrite pages left by the one
// before.
UniqueFd OpenDestination()
{
    return UniqueFd(open((Fixture::Get().dir / "dst").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
}

void BM_BareSendfileLoop(benchmark::State& state)
{
    for (auto _ : state) {
        Connection c;
        const UniqueFd src = OpenSource();
        const UniqueFd dst = OpenDestination();
        std::thread sending([&] {
            off_t offset = 0;
            // sendfile advances offset itself, so the count shrinks to what is left. A return of 0
            // or -1 ends the loop.
            while (offset < static_cast<off_t>(kFileSize) &&
                   sendfile(c.sender.get(), src.get(), &offset, kFileSize - static_cast<size_t>(offset)) >
                       0) {
            }
        });
        std::vector<char> buf(kBarePlainBuffer);
        size_t got = 0;
        while (got < kFileSize) {
            const ssize_t n = recv(c.receiver.get(), buf.data(), buf.size(), 0);
            if (n <= 0 ||
                pwrite(dst.get(), buf.data(), static_cast<size_t>(n), static_cast<off_t>(got)) != n) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        sending.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
// Wall time, because half of the work runs on the sending thread and the CPU time of this one
// would miss it.
BENCHMARK(BM_BareSendfileLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamSendfileRecvfile(benchmark::State& state)
{
    for (auto _ : state) {
        Connection c;
        c.nonBlocking();
        const UniqueFd src = OpenSource();
        const UniqueFd dst = OpenDestination();
        BufferedIO out;
        BufferedIO in;
        Socket s(c.sender.get());
        Socket r(c.receiver.get());
        out.load(s);
        in.load(r);
        std::thread sending([&] {
            File f(src.get());
            out.sendfile(f, 0, kFileSize);
        });
        File f(dst.get());
        // The sender's result is not looked at: bytes that never left show up here as a short
        // count.
        if (in.recvfile(f, 0, kFileSize) != static_cast<int64_t>(kFileSize)) {
            state.SkipWithError("short receive");
        }
        sending.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_StreamSendfileRecvfile)->Unit(benchmark::kMillisecond)->UseRealTime();

struct ContextFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

void BM_BareSslLoop(benchmark::State& state)
{
    // Both contexts are made outside the timed loop, while the handshake is repeated for each
    // connection inside it.
    const Fixture& fx = Fixture::Get();
    const std::unique_ptr<SSL_CTX, ContextFree> server(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate_chain_file(server.get(), (fx.dir / "cert.pem").c_str());
    SSL_CTX_use_PrivateKey_file(server.get(), (fx.dir / "key.pem").c_str(), SSL_FILETYPE_PEM);
    // A client context does not verify its peer by default, so the self-signed certificate is
    // accepted.
    const std::unique_ptr<SSL_CTX, ContextFree> client(SSL_CTX_new(TLS_client_method()));
    for (auto _ : state) {
        Connection c;
        const UniqueFd src = OpenSource();
        const UniqueFd dst = OpenDestination();
        const std::unique_ptr<SSL, SslFree> tx(SSL_new(server.get()));
        const std::unique_ptr<SSL, SslFree> rx(SSL_new(client.get()));
        // SSL_set_fd does not hand over ownership: the descriptors still belong to c, which is
        // declared earlier and so outlives both SSL objects.
        SSL_set_fd(tx.get(), c.sender.get());
        SSL_set_fd(rx.get(), c.receiver.get());
        // SSL_accept runs on this thread and SSL_connect on the other, since on blocking sockets
        // each waits for the other's messages.
        std::thread sending([&] {
            if (SSL_accept(tx.get()) != 1) {
                return;
            }
            std::vector<char> buf(kBareSslBuffer);
            for (size_t done = 0; done < kFileSize;) {
                const ssize_t n = pread(src.get(), buf.data(), buf.size(), static_cast<off_t>(done));
                if (n <= 0 || SSL_write(tx.get(), buf.data(), static_cast<int>(n)) != n) {
                    return;
                }
                done += static_cast<size_t>(n);
            }
        });
        if (SSL_connect(rx.get()) == 1) {
            std::vector<char> buf(kBareSslBuffer);
            for (size_t got = 0; got < kFileSize;) {
                // May return less than the buffer holds, so got advances by n and also gives the
                // file offset for the next write.
                const int n = SSL_read(rx.get(), buf.data(), static_cast<int>(buf.size()));
                if (n <= 0 ||
                    pwrite(dst.get(), buf.data(), static_cast<size_t>(n), static_cast<off_t>(got)) != n) {
                    break;
                }
                got += static_cast<size_t>(n);
            }
        }
        sending.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_BareSslLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SslStreamSendfileRecvfile(benchmark::State& state)
{
    const Fixture& fx = Fixture::Get();
    for (auto _ : state) {
        Connection c;
        c.nonBlocking();
        const UniqueFd src = OpenSource();
        const UniqueFd dst = OpenDestination();
        SslServerSocket out;
        out.setCertificate(fx.dir / "cert.pem");
        out.setPrivateKey(fx.dir / "key.pem");
        SslClientSocket in;
        // The certificate is self-signed, so there is no authority to check it against.
        in.setVerify(false);
        std::thread sending([&] {
            Socket s(c.sender.get());
            // Unlike in the plain case, each end is loaded on its own thread, as a TLS handshake
            // needs both sides to take part.
            if (out.load(s) == 0) {
                File f(src.get());
                out.sendfile(f, 0, kFileSize);
            }
        });
        Socket r(c.receiver.get());
        File f(dst.get());
        if (in.load(r) != 0 || in.recvfile(f, 0, kFileSize) != static_cast<int64_t>(kFileSize)) {
            state.SkipWithError("short receive");
        }
        sending.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_SslStreamSendfileRecvfile)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
