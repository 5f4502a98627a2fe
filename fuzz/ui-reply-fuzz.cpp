// Feeds arbitrary bytes, as a storage server would answer them, to the
// requests of the desktop client's protocol client: the sections of the
// connection test and the PObject replies of the other five, read into
// their records. A peer on 127.0.0.1 takes each request and answers with
// the input; the client runs plain.
//
// Input: a selector byte (taken modulo 6: the request), then the bytes the
// server sends.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/server-protocol/proto-client.h"
#include "lib/server-protocol/proto-common.h"
#include "lib/ui-protocol/driftvale.h"

namespace {

// Answers one connection at a time with the bytes it is given last.
class Peer {
public:
    Peer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(m_listener, 4) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            std::abort();
        }
        m_port = ntohs(addr.sin_port);
        std::thread([this] { Serve(); }).detach();
    }

    int port() const { return m_port; }

    void SetAnswer(const uint8_t* data, size_t size)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_answer.assign(reinterpret_cast<const char*>(data), size);
    }

private:
    void Serve()
    {
        for (;;) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                continue;
            }
            std::string answer;
            {
                const std::lock_guard<std::mutex> hold(m_lock);
                answer = m_answer;
            }
            Channel ch;
            if (ch.Open(fd, true) != 0) {
                continue;
            }
            ch.SetTimeout(5);
            unsigned short length = 0;
            unsigned char command = 0;
            unsigned char version = 0;
            if (ProtoReadHeader(ch, length, command, version) != 0) {
                continue;
            }
            PStream stream;
            PObject request;
            if (command != SCMD_TEST_CONN && stream.Recv(ch, request) != 0) {
                continue;
            }
            ch.Write(answer.data(), answer.size());
            ch.FlushWrite(0);
        }
    }

    int m_listener = -1;
    int m_port = 0;
    std::mutex m_lock;
    std::string m_answer;
};

Peer& ThePeer()
{
    static Peer* const peer = new Peer();
    return *peer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Peer& peer = ThePeer();
    peer.SetAnswer(data + 1, size - 1);
    Driftvale client;
    client.SetServer("127.0.0.1", static_cast<unsigned>(peer.port()));
    client.SetTimeout(5);
    client.SetSSL(false, true, "", "");
    client.SetSession("token");
    switch (data[0] % 6) {
    case 0: {
        unsigned version = 0;
        std::string database_id;
        std::string server_id;
        client.TestConnection(version, database_id, server_id);
        break;
    }
    case 1: {
        Driftvale::ServerInfo info;
        client.QueryServer(info);
        break;
    }
    case 2: {
        std::string session;
        std::string signature;
        client.AuthSession("fuzz", session, signature, false, "");
        break;
    }
    case 3: {
        Driftvale::UserInfo user;
        client.QueryUser(user);
        break;
    }
    case 4: {
        std::vector<Driftvale::Node> nodes;
        client.ListNode(9, "/", false, nodes);
        break;
    }
    default: {
        std::vector<Driftvale::VersionData> versions;
        client.ListVersion(9, "/a", versions);
        break;
    }
    }
    return 0;
}
