/*
 * Plays the far side of a connection for tests: an HTTP lookup, UDP echo servers, a socket that
 * records punch packets, a target and the relay's end of a UDT channel. Start binds the sockets
 * and starts a thread for each service. Echo requests reach NoteRound, which starts RaceFrom
 * threads at an attempt's second round; the first to connect becomes a RelaySession that carries
 * frames between the daemon and the target. Events are kept as text lines for Events and WaitFor.
 * Loops look at the stopping flag between short waits, and Stop joins creators before what they
 * create.
 */
#include "relaystub/relay-stub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "libquilpunch/order-handler.h"
#include "libquilpunch/relay-header.h"
#include "libquilpunch/udt.h"

using namespace LibPunch;

namespace {

// The length of one wait, and so roughly how long an idle loop takes to notice a stop.
constexpr int kPollMs = 100;
constexpr int kFrameSize = RELAY_HEADER_SIZE + RELAY_MAX_PAYLOAD;
// A header that fails its check.
constexpr char kBroken[RELAY_HEADER_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8};

sockaddr_in Address(const std::string& ip, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

std::string Text(const sockaddr_in& a)
{
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// Returns a bound IPv4 socket, listening too if it is a stream, or -1 with nothing left open. Port
// 0 lets the system choose; PortOf then tells which port it was.
int Bound(int type, const std::string& ip, int port)
{
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in a = Address(ip, port);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && listen(fd, 64) != 0)) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

int PortOf(int fd)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// True also for a hang-up or an error on the socket, so the read that follows must still check its
// result; false after kPollMs without news.
bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, kPollMs) > 0;
}

// send may take only part of the data, so the rest is offered again. MSG_NOSIGNAL turns a closed
// peer into a false return instead of a signal.
bool WriteAll(int fd, const char* data, size_t n)
{
    while (n > 0) {
        const ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        n -= static_cast<size_t>(sent);
    }
    return true;
}

// Keeps an event on one line: a header's line ends become the visible characters \r and \n in the
// record.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

// Collects exactly n bytes, since one Recv may return fewer. It relies on a blocking socket,
// because a result of 0 or less counts as the end of the channel.
bool UdtRecvAll(int u, char* data, int n)
{
    while (n > 0) {
        const int got = Udt::Recv(u, data, n);
        if (got <= 0)
            return false;
        data += got;
        n -= got;
    }
    return true;
}

// Calls for the same channel must hold send_lock around the whole loop, or the pieces of two
// frames could mix.
bool UdtSendAll(int u, const char* data, int n)
{
    while (n > 0) {
        const int sent = Udt::Send(u, data, n);
        if (sent <= 0)
            return false;
        data += sent;
        n -= sent;
    }
    return true;
}

} // namespace

// Connects without blocking, so that a stop need not wait out UDT's own
// time-out; the socket blocks once connected.
bool RelayStub::Connect(int u, const sockaddr_in& peer)
{
    if (Udt::Connect(u, peer) != 0)
        return false;
    const int eid = Udt::EpollCreate();
    Udt::EpollAdd(eid, u, Udt::EVENT_OUT | Udt::EVENT_ERR);
    bool reported = false;
    // Waits in slices of kPollMs, so a stop ends the wait for the handshake early.
    while (!reported && !stopping) {
        std::set<int> readable;
        std::set<int> writable;
        reported = Udt::EpollWait(eid, &readable, &writable, kPollMs) > 0;
    }
    Udt::EpollRemove(eid, u);
    Udt::EpollRelease(eid);
    // The epoll report may also stand for an error, so the state of the socket decides.
    if (!reported || !Udt::IsConnected(u))
        return false;
    // The session's receive and send loops need blocking calls, so blocking mode comes back before
    // the socket is handed over.
    Udt::SetOption(u, Udt::SNDSYN, 1);
    Udt::SetOption(u, Udt::RCVSYN, 1);
    return true;
}

// One UDT channel from the daemon, carrying its sessions to the target.
class RelayStub::RelaySession {
public:
    // Takes over the UDT socket, which the destructor closes.
    RelaySession(RelayStub& stub, int udt) : stub(stub), udt(udt) {}
    // The order matters. Closing the channel ends the reader, after which no pump can be added.
    // The map is then emptied, so that a waking pump finds no entry and closes nothing; shutdown
    // wakes the pumps blocked in recv. The descriptors are closed after the joins, so their
    // numbers cannot be reused while a pump still holds them.
    ~RelaySession()
    {
        Udt::Close(udt);
        if (reader.joinable())
            reader.join();
        std::map<int, int> left;
        {
            const MutexLock hold(lock);
            left.swap(tcp);
        }
        for (const auto& entry : left)
            shutdown(entry.second, SHUT_RDWR);
        for (std::thread& pump : pumps)
            pump.join();
        for (const auto& entry : left)
            close(entry.second);
    }

    // Call it once: assigning over a thread that is still joinable terminates the process.
    void Run()
    {
        reader = std::thread([this] { Read(); });
    }

private:
    // Header and payload are built in one buffer and sent under send_lock, because the reader and
    // the pumps share the channel. length must not exceed RELAY_MAX_PAYLOAD; payload may be null
    // when it is 0. A failed send is not reported.
    void SendFrame(uint16_t session, uint8_t command, const char* payload, uint16_t length)
    {
        char frame[kFrameSize];
        UdpRelayHeaderHandler::set(reinterpret_cast<uint8_t*>(frame), session, ID_DRIFTVALE, command, length);
        if (length > 0)
            std::memcpy(frame + RELAY_HEADER_SIZE, payload, length);
        const MutexLock hold(send_lock);
        UdtSendAll(udt, frame, RELAY_HEADER_SIZE + length);
    }

    // The reader thread takes one frame at a time, header first, records it and acts on its
    // command. It ends when the channel fails, a header does not parse or the daemon sends
    // CMD_CLOSE.
    void Read()
    {
        std::ofstream dump;
        if (!stub.options.dump_path.empty())
            dump.open(stub.options.dump_path, std::ios::binary | std::ios::app);
        char header_bytes[RELAY_HEADER_SIZE];
        std::vector<char> payload(RELAY_MAX_PAYLOAD);
        while (UdtRecvAll(udt, header_bytes, RELAY_HEADER_SIZE)) {
            udp_relay_header_t header;
            // After a bad header the payload length is unknown, so the start of the next frame
            // cannot be found and the channel is given up.
            if (!UdpRelayHeaderHandler::parse(reinterpret_cast<const uint8_t*>(header_bytes), &header)) {
                stub.Record("frame bad");
                break;
            }
            if (header.length > 0 && !UdtRecvAll(udt, payload.data(), header.length))
                break;
            std::ostringstream line;
            line << "frame cmd=" << int(header.command) << " session=" << header.session_id
                 << " service=" << int(header.service_id) << " len=" << header.length;
            stub.Record(line.str());
            // Payload bytes alone are appended, without headers or session ids, so the data of
            // several sessions follows in order of arrival.
            if (dump.is_open() && header.length > 0) {
                dump.write(payload.data(), header.length);
                dump.flush();
            }
            // The counter rises only under this fault. The third open is still carried out, then
            // CMD_CLOSE goes out for session 0, and reading goes on until the daemon ends the
            // channel.
            if (header.command == CMD_OPEN && stub.options.relay_fault == RelayFault::CloseAtThirdOpen &&
                ++opened == 3) {
                Open(header.session_id);
                SendFrame(0, CMD_CLOSE, nullptr, 0);
                stub.Record("relay sent close");
            } else if (header.command == CMD_OPEN)
                Open(header.session_id);
            else if (header.command == CMD_DATA)
                Deliver(header.session_id, payload.data(), header.length);
            else if (header.command == CMD_TEARDOWN)
                TearDown(header.session_id);
            else if (header.command == CMD_CLOSE)
                break;
            // The first data frame is still delivered; then the reader sits idle until the stub
            // stops, so whatever the daemon sends next piles up in the UDT buffers.
            if (header.command == CMD_DATA && stub.options.relay_fault == RelayFault::NoReading) {
                stub.Record("relay stops reading");
                while (!stub.stopping)
                    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            }
        }
        stub.Record("relay ended");
    }

    // Connects the session to the target. A refused connection is answered with CMD_TEARDOWN, and
    // no entry or pump is made for it.
    void Open(uint16_t session)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = Address("127.0.0.1", stub.target_port);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
            close(fd);
            SendFrame(session, CMD_TEARDOWN, nullptr, 0);
            return;
        }
        {
            const MutexLock hold(lock);
            // The entry must exist before the pump starts, because the pump looks for it to decide
            // who closes the descriptor.
            tcp[session] = fd;
        }
        const RelayFault fault = stub.options.relay_fault;
        if (fault == RelayFault::BadInput) {
            const MutexLock hold(send_lock);
            UdtSendAll(udt, kBroken, sizeof kBroken);
        } else if ((fault == RelayFault::Split || fault == RelayFault::SplitThenBroken) && ++split == 1) {
            SendSplit(session, fault == RelayFault::SplitThenBroken);
        } else if (fault == RelayFault::SessionCommand && ++split == 1) {
            SendFrame(session, stub.options.session_command, nullptr, 0);
            stub.Record("relay sent command=" + std::to_string(stub.options.session_command));
        }
        // The pump starts last, so that the fault's frame goes out ahead of this session's data
        // from the target.
        pumps.emplace_back([this, session, fd] { Pump(session, fd); });
    }

    // One data frame in two pieces, the first ending inside its payload;
    // a broken frame, when asked for, goes out in the same send as the
    // second.
    void SendSplit(uint16_t session, bool broken)
    {
        constexpr int kFirst = 508;
        std::string frame(RELAY_HEADER_SIZE + kSplitFrameBytes, '\0');
        UdpRelayHeaderHandler::set(reinterpret_cast<uint8_t*>(&frame[0]), session, ID_DRIFTVALE, CMD_DATA,
                                   kSplitFrameBytes);
        // The payload follows PatternByte by offset, so a test can compute what it should receive.
        for (int i = 0; i < kSplitFrameBytes; ++i)
            frame[RELAY_HEADER_SIZE + i] = PatternByte(static_cast<size_t>(i));
        std::string second = frame.substr(kFirst);
        if (broken)
            second.append(kBroken, sizeof kBroken);
        // Held across the pause, so that no other frame can slip between the two pieces. The pause
        // makes it likely that the daemon reads the first piece by itself.
        const MutexLock hold(send_lock);
        UdtSendAll(udt, frame.data(), kFirst);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        UdtSendAll(udt, second.data(), static_cast<int>(second.size()));
        stub.Record("relay sent split");
    }

    // Target to daemon, until the target or the daemon ends the session.
    void Pump(uint16_t session, int fd)
    {
        const bool trickle = stub.options.relay_fault == RelayFault::Trickle;
        char data[RELAY_MAX_PAYLOAD];
        for (;;) {
            // Under Trickle each byte travels in a frame of its own with 20 ms between them, at
            // most 50 bytes a second.
            const ssize_t n = recv(fd, data, trickle ? 1 : sizeof data, 0);
            if (n <= 0)
                break;
            SendFrame(session, CMD_DATA, data, static_cast<uint16_t>(n));
            if (trickle)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const MutexLock hold(lock);
        const auto found = tcp.find(session);
        // Whoever removes the entry closes the descriptor. If TearDown or the destructor took it,
        // or the id now belongs to a newer connection, the pump leaves without closing and without
        // sending a teardown.
        if (found != tcp.end() && found->second == fd) {
            tcp.erase(found);
            // Sent while lock is held, so Open cannot register the same id before the old
            // session's teardown is out.
            SendFrame(session, CMD_TEARDOWN, nullptr, 0);
            close(fd);
        }
    }

    // Data for a session that has already ended finds no entry and is dropped.
    void Deliver(uint16_t session, const char* data, int length)
    {
        int fd = -1;
        {
            const MutexLock hold(lock);
            const auto found = tcp.find(session);
            if (found != tcp.end())
                fd = found->second;
        }
        if (fd >= 0)
            WriteAll(fd, data, static_cast<size_t>(length));
    }

    void TearDown(uint16_t session)
    {
        // The lock is held until the entry is gone, so the pump, woken by the shutdown, does not
        // answer the daemon's teardown with one of its own. An unknown id is ignored.
        const MutexLock hold(lock);
        const auto found = tcp.find(session);
        if (found == tcp.end())
            return;
        // The pump sees the end and leaves the descriptor to us.
        shutdown(found->second, SHUT_RDWR);
        close(found->second);
        tcp.erase(found);
    }

    // The stub outlives its sessions: Stop destroys them, and the stub's destructor calls Stop.
    RelayStub& stub;
    const int udt;
    std::thread reader;
    std::vector<std::thread> pumps; // only the reader adds to it
    Mutex send_lock;                // one frame at a time on the channel
    // Pump takes send_lock while it holds this one, so code that holds send_lock must not wait for
    // this lock.
    Mutex lock;
    std::map<int, int> tcp GUARDED_BY(lock); // session id -> target connection
    int opened = 0;                          // only the reader counts
    int split = 0; // the opens a Split or SessionCommand fault saw; only the reader counts
};

RelayStub::RelayStub(Options options) : options(std::move(options)) {}

RelayStub::~RelayStub()
{
    Stop();
}

// Binds the sockets first and starts threads afterwards, so the threads see final ports. On false,
// what was opened so far stays until Stop closes it.
bool RelayStub::Start()
{
    if (!options.log_path.empty())
        log.open(options.log_path, std::ios::app);
    lookup_fd = Bound(SOCK_STREAM, "127.0.0.1", 0);
    punch_fd = Bound(SOCK_DGRAM, "127.0.0.1", 0);
    if (lookup_fd < 0 || punch_fd < 0)
        return false;
    lookup_port = PortOf(lookup_fd);
    punch_port = PortOf(punch_fd);
    const int on = 1;
    // Asks the system to attach the TTL of an arriving packet, which ServePunch records.
    setsockopt(punch_fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    for (int i = 0; i < options.echo_servers; ++i) {
        const int fd = Bound(SOCK_DGRAM, "127.0.0." + std::to_string(i + 1), echo_port);
        if (fd < 0)
            return false;
        echo_port = PortOf(fd);
        echo_fds.push_back(fd);
    }
    // A port for the relay end's rendezvous socket, free for now.
    const int probe = Bound(SOCK_DGRAM, "0.0.0.0", 0);
    // The port is only looked up here; RaceFrom binds it when a rendezvous starts.
    relay_port = PortOf(probe);
    close(probe);
    target_port = options.target_port;
    if (target_port == 0) {
        target_fd = Bound(SOCK_STREAM, "127.0.0.1", 0);
        if (target_fd < 0)
            return false;
        target_port = PortOf(target_fd);
        threads.emplace_back([this] { ServeTarget(); });
    }
    threads.emplace_back([this] { ServeLookup(); });
    threads.emplace_back([this] { ServePunch(); });
    // The index is copied into the thread, which reads echo_fds itself; the vector must therefore
    // stay unchanged until Stop has joined the threads.
    for (int i = 0; i < options.echo_servers; ++i)
        threads.emplace_back([this, i] { ServeEcho(echo_fds[i], "127.0.0." + std::to_string(i + 1)); });
    return true;
}

// Joins the services first, since they create racers, then the racers, since they create sessions,
// and only then destroys the sessions and closes the sockets. A second call finds empty lists and
// descriptors of -1 and does nothing more.
void RelayStub::Stop()
{
    stopping = true;
    for (std::thread& t : threads)
        t.join();
    threads.clear();
    // No echo server is left to start another race.
    for (std::thread& t : racers)
        t.join();
    racers.clear();
    sessions.clear();
    for (int* fd : {&lookup_fd, &punch_fd, &target_fd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    for (const int fd : echo_fds)
        close(fd);
    echo_fds.clear();
}

// For callers that do not hold lock; those that do, such as RaceFrom at its end, call
// RecordLocked.
void RelayStub::Record(const std::string& line)
{
    const MutexLock hold(lock);
    RecordLocked(line);
}

void RelayStub::RecordLocked(const std::string& line)
{
    events.push_back(line);
    // endl flushes the line, so the log can be followed while the stub runs.
    if (log.is_open())
        log << line << std::endl;
    recorded.NotifyAll();
}

std::vector<std::string> RelayStub::Events(const std::string& prefix) const
{
    const MutexLock hold(lock);
    std::vector<std::string> found;
    for (const std::string& line : events) {
        // Events match by their beginning, so an empty prefix returns them all.
        if (line.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line);
    }
    return found;
}

// Counts from the start of the record, not from the call, so an event that came earlier also
// satisfies the wait. To wait for a second one, pass a count of 2.
bool RelayStub::WaitFor(const std::string& prefix, int ms, size_t count) const
{
    const MutexLock hold(lock);
    return recorded.WaitFor(lock, std::chrono::milliseconds(ms), [&]() REQUIRES(lock) {
        size_t seen = 0;
        for (const std::string& line : events)
            seen += line.compare(0, prefix.size(), prefix) == 0;
        return seen >= count;
    });
}

void RelayStub::ServeLookup()
{
    std::vector<int> held; // connections of a "!hang" answer, open until the end
    while (!stopping) {
        if (!Readable(lookup_fd))
            continue;
        const int fd = accept4(lookup_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::string request;
        char buffer[4096];
        size_t body_at = std::string::npos;
        size_t length = 0;
        // A silence of kPollMs ends the reading, so a request that stays incomplete is recorded
        // and answered as far as it came.
        while (!stopping && Readable(fd)) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
            if (body_at == std::string::npos && (body_at = request.find("\r\n\r\n")) != std::string::npos) {
                body_at += 4;
                const size_t field = request.find("Content-Length: ");
                // The field must start before the body. A missing one gives npos, which is not
                // smaller, so the length is 0; 16 is the length of "Content-Length: ".
                length = field < body_at ? std::stoul(request.substr(field + 16)) : 0;
            }
            if (body_at != std::string::npos && request.size() >= body_at + length)
                break;
        }
        const size_t split = body_at == std::string::npos ? request.size() : body_at;
        Record("lookup head=" + Escaped(request.substr(0, split)));
        Record("lookup body=" + Escaped(request.substr(split)));
        std::string body = options.lookup_body;
        if (body.empty()) {
            body = "{\"errno\":0,\"port\":" + std::to_string(echo_port) + ",\"sites\":[";
            for (int i = 0; i < options.echo_servers; ++i)
                body += std::string(i ? "," : "") + "\"127.0.0." + std::to_string(i + 1) + "\"";
            body += "]}";
        }
        // The head promises 100 bytes that do not come, and the connection stays open, so the
        // client has to end the wait itself.
        const bool hang = body == "!hang";
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(hang ? 100 : body.size()) + "\r\nConnection: close\r\n\r\n";
        WriteAll(fd, head.data(), head.size());
        if (hang) {
            held.push_back(fd);
            continue;
        }
        WriteAll(fd, body.data(), body.size());
        close(fd);
    }
    for (const int fd : held)
        close(fd);
}

void RelayStub::ServeEcho(int fd, const std::string& ip)
{
    while (!stopping) {
        if (!Readable(fd))
            continue;
        command_t request;
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t n =
            recvfrom(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n < 0)
            continue;
        const bool whole = n == static_cast<ssize_t>(sizeof request);
        // The size is tested first, so OrderHandler::get does not see a short packet.
        const bool ok = whole && OrderHandler::get(request);
        std::ostringstream line;
        line << "echo server=" << ip << " from=" << Text(from) << " len=" << n
             << " version=" << int(request.version) << " code=" << request.code
             << " option=" << int(request.option) << " ok=" << ok << " id="
             << (ok ? std::string(reinterpret_cast<const char*>(request.payload), request.length) : "");
        Record(line.str());
        if (!ok)
            continue;
        // Noted before the faults are looked at, so even a Silent server moves the attempt on and
        // can start the race.
        NoteRound(ntohs(from.sin_port));
        if (options.echo_fault == EchoFault::Silent)
            continue;
        uint8_t payload[6] = {};
        if (options.echo_fault != EchoFault::ZeroAddress) {
            const sockaddr_in relay = Address("127.0.0.1", relay_port);
            std::memcpy(payload, &relay.sin_addr.s_addr, 4);
            std::memcpy(payload + 4, &relay.sin_port, 2);
        }
        command_t answer;
        const COMMAND_CODE code = options.echo_fault == EchoFault::OtherCode ? CODE_PUNCH_OTHER : CODE_PUNCH;
        OrderHandler::set(answer, code, payload, sizeof payload,
                          options.echo_plain ? OPTION_PLAIN : OPTION_ENCRYPTED);
        size_t size = sizeof answer;
        int out = fd;
        // These faults change the finished answer or its way out: the last byte is left off, the
        // checksum bits are flipped, or a new socket on the same address sends it from another
        // port.
        if (options.echo_fault == EchoFault::Short)
            size -= 1;
        else if (options.echo_fault == EchoFault::BadChecksum)
            answer.checksum ^= 0xffff;
        else if (options.echo_fault == EchoFault::OtherPort)
            out = Bound(SOCK_DGRAM, ip, 0);
        sendto(out, &answer, size, 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        if (out != fd)
            close(out);
    }
}

// Records the packets that reach the punch port and sends no answer.
void RelayStub::ServePunch()
{
    while (!stopping) {
        if (!Readable(punch_fd))
            continue;
        char data[2048];
        char control[256];
        sockaddr_in from{};
        iovec io{data, sizeof data};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(punch_fd, &message, 0);
        if (n < 0)
            continue;
        // Stays -1 in the record when the packet came without a TTL message.
        int ttl = -1;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
                std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        }
        Record("punch from=" + Text(from) + " len=" + std::to_string(n) + " ttl=" + std::to_string(ttl));
    }
}

// Runs a thread for each connection. With target_sends set, it sends that many pattern bytes and
// closes; otherwise it echoes what it receives.
void RelayStub::ServeTarget()
{
    std::vector<std::thread> echoes;
    while (!stopping) {
        if (!Readable(target_fd))
            continue;
        const int fd = accept4(target_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (options.target_sends > 0) {
            echoes.emplace_back([this, fd] {
                char data[65536];
                for (size_t sent = 0; sent < options.target_sends && !stopping;) {
                    // 100000 bytes go out as 65536 and then 34464. The pattern follows the offset
                    // in the whole stream, so the seam between chunks does not show.
                    const size_t n = std::min(sizeof data, options.target_sends - sent);
                    for (size_t i = 0; i < n; ++i)
                        data[i] = PatternByte(sent + i);
                    if (!WriteAll(fd, data, n))
                        break;
                    sent += n;
                }
                close(fd);
            });
            continue;
        }
        echoes.emplace_back([this, fd] {
            char data[65536];
            while (!stopping) {
                if (!Readable(fd))
                    continue;
                const ssize_t n = recv(fd, data, sizeof data, 0);
                if (n <= 0 || !WriteAll(fd, data, static_cast<size_t>(n)))
                    break;
            }
            close(fd);
        });
    }
    // Joined here, so that Stop, which joins this thread, also waits for the connections.
    for (std::thread& t : echoes)
        t.join();
}

// Tells the rounds apart by the daemon's source port. Requests from port 5001 through several
// servers are round 1, the first from 5002 is round 2 and starts the race, and a further new port
// opens the next attempt.
void RelayStub::NoteRound(int source_port)
{
    const MutexLock hold(lock);
    if (!attempts.empty() && (attempts.back().round1 == source_port || attempts.back().round2 == source_port))
        return; // the same round, through another echo server
    const bool second = !attempts.empty() && attempts.back().round2 == 0;
    if (!second) {
        attempts.push_back({source_port, 0});
        // A new attempt may again have a winner.
        raced = false;
    } else {
        attempts.back().round2 = source_port;
    }
    const bool both = options.race == Race::Both;
    const auto start = [&](Race way, int peer, int delay) REQUIRES(lock) {
        racers.emplace_back([this, way, peer, delay] { RaceFrom(way, relay_port, peer, delay); });
    };
    // Both ways start once round 2 is asked for: by then the daemon's
    // rendezvous socket holds round 1's port, so no handshake is lost.
    if (!second)
        return;
    // With both ways running, the one that does not lead starts 1000 ms later; without a lead both
    // start at once.
    const int lag_rendezvous = both && options.lead == Race::Listen ? 1000 : 0;
    const int lag_listen = both && options.lead == Race::Rendezvous ? 1000 : 0;
    // The rendezvous way aims at round 1's port, the listen way at round 2's, which is source_port
    // here.
    if (options.race == Race::Rendezvous || both)
        start(Race::Rendezvous, attempts.back().round1, lag_rendezvous);
    if (options.race == Race::Listen || both)
        start(Race::Listen, source_port, lag_listen);
}

// Runs one way of the race in its own thread: waits out its delay, connects, and either becomes
// the session or closes its socket.
void RelayStub::RaceFrom(Race way, int local_port, int peer_port, int delay_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
    while (std::chrono::steady_clock::now() < deadline && !stopping)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool rendezvous = way == Race::Rendezvous;
    const char* name = rendezvous ? "rendezvous" : "listen";
    {
        const MutexLock hold(lock);
        // A way whose rival has already won does not even connect, unless late connects are asked
        // for.
        if ((raced && !options.late_way_connects) || stopping)
            return;
    }
    const int u = Udt::NewSocket();
    Udt::SetOption(u, Udt::MSS, 1500);
    Udt::SetOption(u, Udt::UDP_SNDBUF, 96000);
    Udt::SetOption(u, Udt::UDP_RCVBUF, 96000);
    Udt::SetOption(u, Udt::SNDBUF, 192000);
    Udt::SetOption(u, Udt::RCVBUF, 192000);
    // A close does not wait for what the daemon never takes.
    Udt::SetOption(u, Udt::LINGER, 0);
    Udt::SetOption(u, Udt::RENDEZVOUS, rendezvous);
    // Non-blocking while connecting, so that Connect can watch for a stop; it turns blocking back
    // on after success.
    Udt::SetOption(u, Udt::SNDSYN, 0);
    Udt::SetOption(u, Udt::RCVSYN, 0);
    bool ok = true;
    if (rendezvous) {
        // The rendezvous way must come from the port the echo answers named, while the listen way
        // may use whichever port it gets.
        const sockaddr_in local = Address("0.0.0.0", local_port);
        ok = Udt::Bind(u, local) == 0;
    }
    ok = ok && Connect(u, Address("127.0.0.1", peer_port));
    // Held from the test of raced until the session is stored, so two ways that connect together
    // cannot both win. A loser is recorded as "late" if it had connected and "failed" if not.
    const MutexLock hold(lock);
    if (!ok || raced || stopping) {
        Udt::Close(u);
        if (!stopping)
            RecordLocked(std::string("relay ") + (ok ? "late" : "failed") + " way=" + name);
        return;
    }
    raced = true;
    RecordLocked(std::string("relay connected way=") + name + " peer=127.0.0.1:" + std::to_string(peer_port));
    sessions.push_back(std::make_unique<RelaySession>(*this, u));
    // The reader starts after the connect event is recorded, so that event stands before the
    // session's first frame.
    sessions.back()->Run();
}
