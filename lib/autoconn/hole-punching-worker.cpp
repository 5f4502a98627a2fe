/*
 * Asks a local relay daemon for a path to one server and proves the path with a real protocol test
 * before reporting it. DoTask sends Connect, then polls through IsPunched, which chains a
 * GetStatus request and a TestConnection on the port it gave. The three control calls build a
 * small map and pass it to Request, which opens a new socket for each exchange. SetSuccess is
 * called only from TestConnection, after the server's id has been checked.
 */
#include "lib/autoconn/hole-punching-worker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "lib/autoconn/autoconn-internal.h"
#include "lib/ipc/ipc-sender.h"
#include "lib/ipc/peer-check.h"
#include "lib/log/logger.h"
#include "lib/ui-protocol/driftvale.h"
#include "libquilcat/lib/io/unique-fd.h"
#include "protocol/pobject.h"

namespace {
const char kLoopback[] = "127.0.0.1";

// A connected TCP socket to 127.0.0.1:port, or an invalid one.
DriftvaleApplication::UniqueFd ConnectLoopback(int port)
{
    DriftvaleApplication::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The range is checked before the cast to 16 bits: 70000 would wrap to 70000 - 65536 = 4464
    // and reach some other port.
    if (!fd || port < 1 || port > 65535)
        return DriftvaleApplication::UniqueFd();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return DriftvaleApplication::UniqueFd();
    return fd;
}
} // namespace

// An empty sleeper is replaced by the one-second default, so DoTask can call m_sleeper without a
// test; calling an empty std::function throws.
HolePunchingWorker::HolePunchingWorker(const std::string& server_id, const std::string& bh_external_ip,
                                       uint16_t udp_punch_port, int punchd_port, Sleeper sleeper)
    : m_server_id(server_id), m_bh_external_ip(bh_external_ip), m_udp_punch_port(udp_punch_port),
      m_punchd_port(punchd_port),
      m_sleeper(sleeper ? std::move(sleeper) : [] { std::this_thread::sleep_for(std::chrono::seconds(1)); })
{
}

int HolePunchingWorker::Request(const PObject& request, PObject& reply)
{
    DriftvaleApplication::UniqueFd fd = ConnectLoopback(m_punchd_port);
    if (!fd) {
        LOG_ERROR(kLog, "Failed to connect to punchd via port %d", m_punchd_port);
        return PunchDaemonCodes::ERR_GENERAL;
    }
    // Any account may listen on a loopback port: the relay daemon's requests
    // name the servers we look for and its answers steer our connection.
    if (PeerCheck::RequireOwnListener(fd.get()) != 0) {
        LOG_WARNING(kLog, "Refusing punchd at port %d: it is not ours", m_punchd_port);
        return PunchDaemonCodes::ERR_GENERAL;
    }
    IPCSender sender;
    // After release() fd owns nothing, so it must not be used below this line.
    if (sender.assign(fd.release()) != 0) {
        LOG_ERROR(kLog, "Failed to connect to punchd via port %d", m_punchd_port);
        return PunchDaemonCodes::ERR_GENERAL;
    }
    const std::string text = request.toString().str();
    LOG_DEBUG(kLog, "Sending '%s'", text.c_str());
    if (sender.send(request) != 0) {
        LOG_ERROR(kLog, "Failed to send message to punchd '%s' via port %d", text.c_str(), m_punchd_port);
        return PunchDaemonCodes::ERR_GENERAL;
    }
    if (sender.recv(reply) != 0) {
        LOG_ERROR(kLog, "Failed to receive message from punchd '%s'", text.c_str());
        return PunchDaemonCodes::ERR_GENERAL;
    }
    LOG_DEBUG(kLog, "Received '%s'", reply.toString().c_str());
    // A reply without an integer "ret" counts as ERR_GENERAL, the same as no reply. Otherwise the
    // daemon's own code passes through unchanged, which lets DoTask recognise
    // ERR_CONNECTION_EXISTS.
    if (!reply.isMap() || !reply.hasMember("ret") || !reply["ret"].isInteger()) {
        LOG_ERROR(kLog, "Failed to parse received message: missing field 'ret'");
        return PunchDaemonCodes::ERR_GENERAL;
    }
    return reply["ret"].asInt32();
}

int HolePunchingWorker::Connect()
{
    PObject request;
    request["action"] = "Connect";
    request["serverId"] = m_server_id;
    request["bhExternalIp"] = m_bh_external_ip;
    request["udpPunchPort"] = static_cast<uint32_t>(m_udp_punch_port);
    PObject reply;
    return Request(request, reply);
}

// Writes status and port only when "ret" is 0 and the field is there as an integer. Otherwise the
// caller's values stay, so they must be set beforehand.
int HolePunchingWorker::GetStatus(PunchDaemonCodes::StatusCode& status, unsigned int& port)
{
    PObject request;
    request["action"] = "GetStatus";
    request["server_id"] = m_server_id;
    PObject reply;
    const int ret = Request(request, reply);
    if (ret != 0)
        return ret;
    if (reply.hasMember("status_code") && reply["status_code"].isInteger())
        status = static_cast<PunchDaemonCodes::StatusCode>(reply["status_code"].asInt32());
    if (reply.hasMember("port") && reply["port"].isInteger()) {
        // A port the daemon cannot relay to is no port: nothing is tested.
        const uint64_t value = reply["port"].asUInt64();
        // The 64-bit value is tested before it is narrowed: 4294967376 would shrink to port 80,
        // but gives 0 here.
        port = value >= 1 && value <= 65535 ? static_cast<unsigned int>(value) : 0;
    }
    return ret;
}

int HolePunchingWorker::Disconnect()
{
    PObject request;
    request["action"] = "Disconnect";
    request["server_id"] = m_server_id;
    PObject reply;
    return Request(request, reply);
}

bool HolePunchingWorker::TestConnection(unsigned int port)
{
    if (port == 0)
        return false;
    LOG_DEBUG(kLog, "test connection to %s:%u", kLoopback, port);
    Driftvale client;
    client.SetServer(kLoopback, port);
    AutoConnectResult result;
    if (client.TestConnection(result.proto_version, result.database_id, result.server_id) != 0) {
        LOG_ERROR(kLog, "TestConnection: error code %d, error message: '%s'", client.GetLastError(),
                  client.GetLastErrorMessage().c_str());
        return false;
    }
    // Another server may answer on the relayed port, so its id is compared with the one wanted; an
    // empty m_server_id accepts any.
    if (!m_server_id.empty() && m_server_id != result.server_id) {
        LOG_ERROR(kLog, "HolePunch TestConnect: connect to a different server: '%s' != '%s'",
                  m_server_id.c_str(), result.server_id.c_str());
        return false;
    }
    result.ip = kLoopback;
    result.port = port;
    result.method = AutoConnectResult::METHOD_HOPWIRE_HOLE;
    LOG_DEBUG(kLog, "test connection to %s:%u is successful", kLoopback, port);
    SetSuccess(result);
    return true;
}

bool HolePunchingWorker::IsPunched()
{
    // These starting values make an incomplete reply count as not punched: a missing status_code
    // leaves SC_Disconnected, and a missing port leaves 0, which TestConnection refuses.
    PunchDaemonCodes::StatusCode status = PunchDaemonCodes::SC_Disconnected;
    unsigned int port = 0;
    return GetStatus(status, port) == 0 && status == PunchDaemonCodes::SC_Punched && TestConnection(port);
}

void HolePunchingWorker::DoTask()
{
    int ret = Connect();
    if (ret == PunchDaemonCodes::ERR_CONNECTION_EXISTS) {
        LOG_DEBUG(kLog, "Connection exists in punch daemon, checking if it is good to use...");
        // A path from an earlier search is used again if it still passes the test; only one that
        // fails is taken down.
        if (IsPunched())
            return;
        LOG_INFO(kLog, "Old hole punch connection seems to be broken, reconnect a new one...");
        // ret now holds the result of Disconnect. If that is not 0, no second Connect is sent and
        // the check below ends the task.
        ret = Disconnect();
        if (ret == 0)
            ret = Connect();
    }
    if (ret != 0)
        return;
    // The status is checked before each wait, so a path that is ready at once costs no sleep. With
    // the default sleeper the 10 waits add up to about ten seconds, on top of the time for
    // requests and tests.
    for (int poll = 1; poll <= kPolls; ++poll) {
        if (IsPunched())
            return;
        m_sleeper();
        LOG_DEBUG(kLog, "waited %d seconds for the hole to be punched", poll);
    }
    LOG_ERROR(kLog, "Failed to punch hole (timed out)");
}
