/*
 * Runs a UDP responder in a child process and brings what it received back to the test through a
 * pipe. The constructor starts the child and blocks until a ready byte arrives; from then on the
 * child writes one record per datagram, and Stop() ends it and reads the records until the pipe
 * closes. The header layout written in Respond() and read in Stop() must therefore stay the same.
 * The packet helpers build scripted answers with the library's own writer and split raw packets
 * into fields.
 */
#include "tests/support/lan-responder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace dvtest {

namespace {

constexpr int kPort = 9999;

// Set by the signal handler and read by the loop; this is the type the language lets a handler
// write.
volatile sig_atomic_t g_stopping = 0;

void OnStop(int)
{
    g_stopping = 1;
}

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    // A pipe may take only part of a buffer, so the loop advances by what was written. A size of 0
    // succeeds without a call, which an empty datagram relies on.
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        // The end of the pipe counts as failure too; this is how the constructor notices a child
        // that never listened and how Stop() finds the last record.
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The responder's process: one byte on `records` once it listens, then per
// datagram its source address, port, length and bytes. Told to stop, it
// still records what arrives until the network has been quiet for 200 ms,
// so that a search ending right after its query loses none.
int Respond(int records, const std::vector<LanBytes>& answers)
{
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigaction(SIGTERM, &stop, nullptr);
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    const int buffer = 1 << 20;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    // The zeroed address is INADDR_ANY, so the socket also receives broadcasts, not just datagrams
    // sent to one local address.
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    // A failed socket() is caught here as well. Returning before the ready byte closes the pipe,
    // and the waiting constructor reports ok() as false.
    if (sock < 0 || bind(sock, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0)
        return 1;
    const char ready = 1;
    if (!WriteAll(records, &ready, 1))
        return 1;
    for (bool answered = false;;) {
        struct pollfd wait = {sock, POLLIN, 0};
        // Without a stop request the wait has no limit. After one, each datagram starts a new 200
        // ms wait, and a wait that runs out ends the process.
        const int ready_count = poll(&wait, 1, g_stopping ? 200 : -1);
        if (ready_count == 0)
            return 0;
        // A signal interrupts poll; the next round then sees g_stopping and uses the short wait.
        if (ready_count < 0)
            continue;
        // Larger than the biggest UDP payload over IPv4, 65507 bytes, so no datagram is cut.
        unsigned char datagram[65536];
        struct sockaddr_in from {};
        socklen_t from_size = sizeof from;
        // poll can report a datagram that the kernel then discards, for instance for a bad
        // checksum; MSG_DONTWAIT keeps the loop from blocking in that case.
        const ssize_t n = recvfrom(sock, datagram, sizeof datagram, MSG_DONTWAIT,
                                   reinterpret_cast<struct sockaddr*>(&from), &from_size);
        if (n < 0)
            continue;
        // The address stays in network byte order, as inet_ntop wants it in Stop(), while the port
        // is converted. A 40-byte query from port 5000 gives 5000 and 40 in the last two slots.
        const uint32_t header[3] = {from.sin_addr.s_addr, ntohs(from.sin_port), static_cast<uint32_t>(n)};
        if (!WriteAll(records, header, sizeof header) || !WriteAll(records, datagram, static_cast<size_t>(n)))
            return 1;
        if (answered)
            continue;
        answered = true;
        // The header above already holds the real source port, so overwriting it here does not
        // change the record.
        from.sin_port = htons(kPort);
        for (const LanBytes& answer : answers)
            sendto(sock, answer.data(), answer.size(), 0, reinterpret_cast<const struct sockaddr*>(&from),
                   sizeof from);
    }
}

} // namespace

std::vector<LanField> LanFields(const LanBytes& packet)
{
    std::vector<LanField> fields;
    // Each field is an id byte, a length byte and the value. The bytes 1, 3, a, b, c give id 1
    // with a three-byte value and move at by 5. The condition makes sure the length byte exists
    // before it is read.
    for (size_t at = FHOSTHeaderSize; at + 1 < packet.size();) {
        const size_t length = packet[at + 1];
        if (at + 2 + length > packet.size())
            break;
        fields.push_back({packet[at], LanBytes(packet.begin() + at + 2, packet.begin() + at + 2 + length)});
        at += 2 + length;
    }
    return fields;
}

LanBytes WriteLanPacket(NASINFO& record, const std::vector<FHOST_PKT_ID>& ids)
{
    FHOSTSEND send{};
    send.pnasInfo = &record;
    // nPktID starts at 0 and serves as both index and count, so fields keep the order of ids. The
    // list must fit into rgPktID.
    for (const FHOST_PKT_ID id : ids)
        send.rgPktID[send.nPktID++] = id;
    int size = FHOST_PKT_MAX_SIZE;
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(size));
    const int length = FHOSTPacketWrite(nullptr, &buffer, &size, &send);
    // The packet is copied from buffer only after the call, since the writer receives the
    // addresses of buffer and size and can change both.
    LanBytes packet(buffer, buffer + (length > 0 ? length : 0));
    std::free(buffer);
    return packet;
}

LanBytes LanAnswer(const std::string& name, uint32_t type, const std::string& ip)
{
    const std::unique_ptr<NASINFO> record = std::make_unique<NASINFO>();
    std::memset(record.get(), 0, sizeof(NASINFO));
    record->ulPacketType = type;
    record->ulFindHostVersion = 0x01020000;
    // Copying at most one byte less than the array leaves the zero from memset at the end, so a
    // longer name is cut but still terminated.
    std::strncpy(record->szName, name.c_str(), sizeof record->szName - 1);
    inet_pton(AF_INET, ip.c_str(), &record->ulIP);
    return WriteLanPacket(*record, {PKT_ID_PACKET_TYPE, PKT_ID_FINDHOST_VERSION, PKT_ID_NAME, PKT_ID_IP});
}

LanResponder::LanResponder(const PeerNetwork* peer, std::vector<LanBytes> answers)
{
    int records[2];
    if (pipe2(records, O_CLOEXEC) != 0)
        return;
    std::function<int()> body = [records, answers] {
        close(records[0]);
        return Respond(records[1], answers);
    };
    m_child = std::make_unique<ChildProcess>(peer != nullptr ? peer->Inside(body) : body);
    // The parent must give up its write end before reading: while it stayed open, the pipe would
    // never end and both the wait below and the loop in Stop() could hang.
    close(records[1]);
    m_records = records[0];
    char ready = 0;
    m_ok = m_child->ok() && ReadAll(m_records, &ready, 1) && ready == 1;
}

LanResponder::~LanResponder()
{
    if (m_records >= 0)
        close(m_records);
}

std::vector<LanDatagram> LanResponder::Stop()
{
    std::vector<LanDatagram> got;
    if (m_child == nullptr)
        return got;
    // The child has to be told to stop before the reading starts, because the loop below ends only
    // when the child's end of the pipe is closed.
    m_child->Stop();
    uint32_t header[3];
    while (ReadAll(m_records, header, sizeof header)) {
        LanDatagram datagram;
        char text[INET_ADDRSTRLEN] = {};
        const struct in_addr source = {header[0]};
        inet_ntop(AF_INET, &source, text, sizeof text);
        datagram.source = text;
        datagram.port = static_cast<int>(header[1]);
        datagram.bytes.resize(header[2]);
        // A record whose bytes are incomplete is dropped and ends the list.
        if (!ReadAll(m_records, datagram.bytes.data(), header[2]))
            break;
        got.push_back(std::move(datagram));
    }
    return got;
}

} // namespace dvtest
