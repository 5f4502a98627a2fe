// One GiB through a Channel over 127.0.0.1, plain and TLS, each run side by
// side with the bare loop it must come close to: the kernel's sendfile for
// plain, OpenSSL's own SSL_write / SSL_read with the same cipher for TLS.
// Both sides of every pair write to a memory file system and end with the
// same fsync, so that the disk does not set the pace.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/channel/channel.h"
#include "libquilcat/lib/bio/ssl-socket.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "tests/support/temp-dir.h"

using DriftvaleApplication::SslSocket;
using DriftvaleApplication::UniqueFd;

namespace {

// 2^30 is 1,073,741,824 bytes, a whole multiple of kMiB, so the loop that fills the source ends
// exactly on kTotal after 1024 writes.
constexpr uint64_t kTotal = uint64_t(1) << 30;
constexpr size_t kMiB = size_t(1) << 20;
// Buffers of the bare loops: as large as is useful for each.
constexpr size_t kBarePlainBuffer = kMiB;
// A TLS record carries at most 16 KiB of plaintext, so one SSL_write of a full buffer goes out as
// four full records.
constexpr size_t kBareSslBuffer = size_t(64) << 10;
const char* const kShm = "/dev/shm";

// The source file, the destination and a certificate, on /dev/shm.
struct Fixture {
    // Checks the room, writes the source, makes the certificate, then hands the certificate and
    // key paths to Channel. A step that fails leaves its text in error and ends the constructor,
    // and RunPair turns that text into a skipped benchmark.
    Fixture() : dir(kShm)
    {
        // Writing to a socket whose peer has closed raises SIGPIPE, which by default ends the
        // process. Ignored, it becomes an error return, and the transfer reports failure instead.
        signal(SIGPIPE, SIG_IGN);
        // The room needed is 2 * 1 GiB + 256 MiB = 2,415,919,104 bytes. Running out of space
        // halfway would look like a failed transfer, so it is checked before anything is written.
        struct statvfs fs {};
        // Source and destination, and room to spare.
        if (statvfs(kShm, &fs) != 0 || uint64_t(fs.f_bavail) * fs.f_frsize < 2 * kTotal + 256 * kMiB) {
            error = "not enough room on /dev/shm for two files of 1 GiB";
            return;
        }
        const UniqueFd fd(open(src().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        std::vector<uint64_t> block(kMiB / sizeof(uint64_t));
        // An xorshift generator: the state must not be zero, since shifts and XORs of zero give
        // zero for ever. The fixed seed gives the same source bytes on each run.
        uint64_t x = 0x9e3779b97f4a7c15ull;
        for (uint64_t& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        // The same pseudo-random MiB is written 1024 times, so the generator runs for just one
        // block. A short write counts as failure, as done advances by whole blocks.
        for (uint64_t done = 0; done < kTotal; done += kMiB) {
            if (write(fd.get(), block.data(), kMiB) != static_cast<ssize_t>(kMiB)) {
                error = "cannot write the source file";
                return;
            }
        }
        // With -nodes the key is stored without a passphrase, so nothing has to prompt for one
        // when it is loaded. The certificate is self-signed, which is why the receiving channel
        // has to allow an untrusted peer.
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" + key() +
            "' -out '" + cert() + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0) {
            error = "cannot make a certificate";
            return;
        }
        Channel::SetCERTPath(cert());
        Channel::SetPriKeyPath(key());
    }

    // Built on the first call and kept until the process exits, so both benchmarks share one
    // source file and one certificate. A failed setup is kept too: later callers see the same
    // error and nothing is tried again.
    static const Fixture& Get()
    {
        static const Fixture made;
        return made;
    }

    std::string src() const { return dir / "src"; }
    std::string dst() const { return dir / "dst"; }
    std::string cert() const { return dir / "cert.pem"; }
    std::string key() const { return dir / "key.pem"; }

    dvtest::TempDir dir;
    std::string error;
};

UniqueFd OpenSource()
{
    return UniqueFd(open(Fixture::Get().src().c_str(), O_RDONLY | O_CLOEXEC));
}

// O_TRUNC empties the file for each transfer, so bytes left by the previous one cannot make a
// short transfer look complete.
UniqueFd OpenDestination()
{
    return UniqueFd(open(Fixture::Get().dst().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
}

// The destination holds exactly the source's bytes.
bool DestinationMatches()
{
    const UniqueFd a = OpenSource();
    const UniqueFd b(open(Fixture::Get().dst().c_str(), O_RDONLY | O_CLOEXEC));
    // The size is checked before mapping: touching a mapped page that lies wholly past the end of
    // a file raises SIGBUS, so comparing kTotal bytes of a shorter file could end the process.
    struct stat st {};
    if (fstat(b.get(), &st) != 0 || uint64_t(st.st_size) != kTotal) {
        return false;
    }
    void* const pa = mmap(nullptr, kTotal, PROT_READ, MAP_SHARED, a.get(), 0);
    void* const pb = mmap(nullptr, kTotal, PROT_READ, MAP_SHARED, b.get(), 0);
    // A failed mapping counts as a mismatch. The comparison comes last in the chain, so it never
    // reads through MAP_FAILED, and each mapping is undone just where it was made.
    const bool same = pa != MAP_FAILED && pb != MAP_FAILED && std::memcmp(pa, pb, kTotal) == 0;
    if (pa != MAP_FAILED) {
        munmap(pa, kTotal);
    }
    if (pb != MAP_FAILED) {
        munmap(pb, kTotal);
    }
    return same;
}

// Both ends of one TCP connection over 127.0.0.1, blocking; the listener's
// port for a Channel that connects by itself.
struct Loopback {
    // The port is left at zero, so the kernel picks a free one and getsockname reads it back.
    // Listening starts here, before any thread exists, so a client may connect before the sending
    // thread has reached accept; the connection waits in the backlog.
    Loopback()
    {
        listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len);
        listen(listener.get(), 1);
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }

    // Returns a connected descriptor that the caller owns, or -1. Until release() the UniqueFd
    // holds it, so a failed connect closes the socket on the way out.
    int connect() const
    {
        UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // The leading :: is needed, since inside this member the plain name would find
        // Loopback::connect.
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            return -1;
        }
        return fd.release();
    }

    // Blocks until a client connects; the descriptor returned belongs to the caller.
    int accept() const { return accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC); }

    UniqueFd listener;
    int port = 0;
};

// The highest anonymous memory of the process while it runs, above what it
// had at the start: what a transfer holds besides the files' own pages.
class AnonPeak {
public:
    // The base is sampled before the thread starts, and the peak starts equal to it, so the
    // difference is never negative. The thread is started in the body, when all the members it
    // reads are already initialised.
    AnonPeak() : m_base(Anon()), m_peak(m_base)
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                const long now = Anon();
                // This thread is the one writer of m_peak once it runs, so a separate load and
                // store lose no update. Samples are about 5 ms apart, so a shorter spike can go
                // unseen.
                m_peak = std::max(m_peak.load(), now);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    // Destroying a std::thread that is still joinable ends the process, so the sampler is joined
    // here when stopMiB() was not called.
    ~AnonPeak() { stop(); }

    // Joins the sampler first, so the peak can no longer change when it is read. With 4096-byte
    // pages, a peak 512 pages above the base gives 512 * 4096 / 1048576 = 2 MiB.
    double stopMiB()
    {
        stop();
        return double(m_peak - m_base) * double(sysconf(_SC_PAGESIZE)) / double(kMiB);
    }

private:
    // Resident pages that are not file or shared memory pages.
    static long Anon()
    {
        // The first three fields of statm are total size, resident and shared, all counted in
        // pages. The size is read just to get past it.
        std::ifstream statm("/proc/self/statm");
        long size = 0;
        long resident = 0;
        long shared = 0;
        statm >> size >> resident >> shared;
        return resident - shared;
    }

    // May run twice, from stopMiB() and again from the destructor: after the first join the thread
    // is no longer joinable and the second call does nothing more.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // Declared before m_peak because members are initialised in declaration order and m_peak
    // starts from this value.
    const long m_base;
    std::atomic<long> m_peak;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A channel that can name the cipher its TLS stream negotiated.
class ProbedChannel : public Channel {
public:
    // Gives an empty string when the stream is not an SslSocket. In a plain run that equals the
    // reference's cipher, which is never set, so the comparison in RunPair holds there as well.
    std::string Cipher() const
    {
        const auto* const ssl = dynamic_cast<const SslSocket*>(m_bio.get());
        return ssl != nullptr && ssl->getSsl() != nullptr ? SSL_get_cipher_name(ssl->getSsl()) : "";
    }
};

// One transfer of the source through a pair of channels: the receiving one
// connects, the sending one is accepted. Seconds taken, or a negative value.
double ChannelTransfer(bool tls, std::string& cipher)
{
    // The listener and both files are ready before the clock starts; connecting, and for TLS the
    // handshake, fall inside the measured time, as they do in the two reference loops.
    const Loopback net;
    const UniqueFd src = OpenSource();
    const UniqueFd dst = OpenDestination();
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> sent{false};
    std::thread sending([&] {
        Channel out;
        // The accepting side converts with true and the connecting side with false, so the two
        // take opposite roles in the handshake. If either step fails, sent stays false and the
        // whole transfer counts as failed.
        if (out.Open(net.accept(), true) != 0 || (tls && out.ConvertToSSLChannel(true) != 0)) {
            return;
        }
        sent = out.Sendfile(src.get(), 0, kTotal, nullptr) == 0 && out.FlushWrite(0) == 0;
    });
    ProbedChannel in;
    in.SetAllowUntrust(true);
    uint64_t received = 0;
    // The chain stops at the first step that fails. A zero return from Recvfile is not enough on
    // its own: the count it reports must also be the full GiB.
    const bool ok = in.Open("127.0.0.1", net.port) == 0 && (!tls || in.ConvertToSSLChannel(false) == 0) &&
                    in.Recvfile(dst.get(), 0, kTotal, nullptr, received) == 0 && received == kTotal;
    const double seconds = Seconds(start);
    cipher = in.Cipher();
    // The thread uses net, src and sent by reference, so it must be joined before they go out of
    // scope. The join also makes the value of sent final before the return reads it.
    sending.join();
    return ok && sent ? seconds : -1;
}

// The bare plain loop: sendfile out, recv and pwrite in, one fsync.
double ReferencePlain()
{
    const Loopback net;
    const UniqueFd src = OpenSource();
    const UniqueFd dst = OpenDestination();
    const auto start = std::chrono::steady_clock::now();
    std::thread sending([&] {
        const UniqueFd out(net.accept());
        off_t offset = 0;
        // sendfile may move fewer bytes than asked and advances offset itself, so the loop asks
        // for the rest each time. On an error or end of file it stops, out is closed as the lambda
        // ends, and the receiver sees the end of the stream.
        while (offset < static_cast<off_t>(kTotal) &&
               sendfile(out.get(), src.get(), &offset, kTotal - static_cast<uint64_t>(offset)) > 0) {
        }
    });
    const UniqueFd in(net.connect());
    std::vector<char> buf(kBarePlainBuffer);
    uint64_t got = 0;
    while (got < kTotal) {
        const ssize_t n = recv(in.get(), buf.data(), buf.size(), 0);
        // Zero from recv means the sender has closed. Leaving the loop early keeps got below
        // kTotal, which the return turns into -1.
        if (n <= 0 || pwrite(dst.get(), buf.data(), static_cast<size_t>(n), static_cast<off_t>(got)) != n) {
            break;
        }
        got += static_cast<uint64_t>(n);
    }
    // The fsync comes before the clock is read, so its cost is part of the reference time.
    const bool synced = fsync(dst.get()) == 0;
    const double seconds = Seconds(start);
    sending.join();
    return got == kTotal && synced ? seconds : -1;
}

// Deleters for unique_ptr, so that the contexts and connections of ReferenceTls are freed on its
// early exits as well.
struct ContextFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// The bare TLS loop on contexts made as the channel's streams make theirs:
// pread and SSL_write out, SSL_read and pwrite in, one fsync.
double ReferenceTls(std::string& cipher)
{
    const Fixture& fx = Fixture::Get();
    const std::unique_ptr<SSL_CTX, ContextFree> server(SSL_CTX_new(TLS_server_method()));
    const std::unique_ptr<SSL_CTX, ContextFree> client(SSL_CTX_new(TLS_client_method()));
    for (SSL_CTX* ctx : {server.get(), client.get()}) {
        SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    }
    // Just the server context needs a certificate and key. The client context is left at OpenSSL's
    // default of not verifying the peer, so the self-signed certificate does not stop the
    // handshake.
    SSL_CTX_use_certificate_chain_file(server.get(), fx.cert().c_str());
    SSL_CTX_use_PrivateKey_file(server.get(), fx.key().c_str(), SSL_FILETYPE_PEM);

    const Loopback net;
    const UniqueFd src = OpenSource();
    const UniqueFd dst = OpenDestination();
    const auto start = std::chrono::steady_clock::now();
    std::thread sending([&] {
        const UniqueFd out(net.accept());
        // Declared after out, so it is destroyed first: the SSL object is gone before its
        // descriptor is closed. The receiving side declares in and rx in the same order.
        const std::unique_ptr<SSL, SslFree> tx(SSL_new(server.get()));
        SSL_set_fd(tx.get(), out.get());
        if (SSL_accept(tx.get()) != 1) {
            return;
        }
        std::vector<char> buf(kBareSslBuffer);
        for (uint64_t done = 0; done < kTotal;) {
            const ssize_t n = pread(src.get(), buf.data(), buf.size(), static_cast<off_t>(done));
            // On a blocking socket without partial writes enabled, SSL_write returns once the
            // whole buffer is written, so any count other than n is a failure. The cast to int is
            // in range, as n is at most 65,536.
            if (n <= 0 || SSL_write(tx.get(), buf.data(), static_cast<int>(n)) != n) {
                return;
            }
            done += static_cast<uint64_t>(n);
        }
    });
    const UniqueFd in(net.connect());
    const std::unique_ptr<SSL, SslFree> rx(SSL_new(client.get()));
    SSL_set_fd(rx.get(), in.get());
    // Stays zero if the handshake fails, so the function then returns -1 through the same check as
    // a transfer cut short.
    uint64_t got = 0;
    if (SSL_connect(rx.get()) == 1) {
        cipher = SSL_get_cipher_name(rx.get());
        std::vector<char> buf(kBareSslBuffer);
        while (got < kTotal) {
            const int n = SSL_read(rx.get(), buf.data(), static_cast<int>(buf.size()));
            if (n <= 0 ||
                pwrite(dst.get(), buf.data(), static_cast<size_t>(n), static_cast<off_t>(got)) != n) {
                break;
            }
            got += static_cast<uint64_t>(n);
        }
    }
    const bool synced = fsync(dst.get()) == 0;
    const double seconds = Seconds(start);
    sending.join();
    return got == kTotal && synced ? seconds : -1;
}

// Each iteration moves the GiB once through the reference and once through
// the channel; the benchmark's time is the channel's.
void RunPair(benchmark::State& state, bool tls)
{
    const Fixture& fx = Fixture::Get();
    if (!fx.error.empty()) {
        state.SkipWithError(fx.error.c_str());
        return;
    }
    double channel_s = 0;
    double reference_s = 0;
    double channel_anon = 0;
    double reference_anon = 0;
    std::string channel_cipher;
    std::string reference_cipher;
    // The reference runs first and the channel second, both into the same destination file. That
    // order matters: after the loop the file holds the channel's copy, which is what
    // DestinationMatches must look at.
    for (auto _ : state) {
        AnonPeak ref_mem;
        const double r = tls ? ReferenceTls(reference_cipher) : ReferencePlain();
        reference_anon = std::max(reference_anon, ref_mem.stopMiB());
        // Created after the reference has finished and its sampler has stopped, so memory the
        // process still holds from that run counts in this base and not as the channel's.
        AnonPeak chan_mem;
        const double c = ChannelTransfer(tls, channel_cipher);
        channel_anon = std::max(channel_anon, chan_mem.stopMiB());
        if (r < 0 || c < 0) {
            state.SkipWithError(r < 0 ? "reference transfer failed" : "channel transfer failed");
            return;
        }
        // A different cipher would make the ratio compare two ciphers and not two loops, so such a
        // run is skipped.
        if (channel_cipher != reference_cipher) {
            state.SkipWithError(("ciphers differ: " + channel_cipher + " / " + reference_cipher).c_str());
            return;
        }
        // The benchmark is registered with UseManualTime, so this value is the iteration's time;
        // the reference run and the memory sampling do not count towards it.
        state.SetIterationTime(c);
        channel_s += c;
        reference_s += r;
    }
    // Runs outside the loop and so checks the last iteration's copy, without adding to the time.
    if (!DestinationMatches()) {
        state.SkipWithError("the channel's copy differs from the source");
        return;
    }
    // Three iterations are 3072 MiB. If the channel took 1.5 s in total and the reference 1.2 s,
    // the rates are 2048 and 2560 MiB/s and the ratio is 0.80, just on the target.
    const double bytes = double(kTotal) * double(state.iterations());
    const double channel_mibps = bytes / channel_s / double(kMiB);
    const double reference_mibps = bytes / reference_s / double(kMiB);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["channel_MiB/s"] = channel_mibps;
    state.counters["reference_MiB/s"] = reference_mibps;
    state.counters["ratio"] = channel_mibps / reference_mibps;
    state.counters["channel_anon_MiB"] = channel_anon;
    state.counters["reference_anon_MiB"] = reference_anon;
    state.SetLabel(tls ? channel_cipher : "sendfile");
    std::printf("%s: channel %.0f MiB/s, reference %.0f MiB/s, ratio %.2f (target >= 0.80)\n",
                tls ? "TLS" : "plain", channel_mibps, reference_mibps, channel_mibps / reference_mibps);
}

void BM_ChannelVsSendfile(benchmark::State& state)
{
    RunPair(state, false);
}
BENCHMARK(BM_ChannelVsSendfile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_TlsChannelVsOpenSsl(benchmark::State& state)
{
    RunPair(state, true);
}
BENCHMARK(BM_TlsChannelVsOpenSsl)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
