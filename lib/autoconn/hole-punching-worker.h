#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "include/punch-daemon-codes.h"
#include "lib/autoconn/auto-connect-manager.h"

class PObject;

// Asks the relay connect daemon for a hole-punched path to a server and
// tests the local port it relays; a path found is METHOD_HOPWIRE_HOLE. The daemon keeps the path for later
// searches, so the worker never disconnects one it set up.
class HolePunchingWorker : public AutoConnectWorker {
public:
    // Waits between two status polls; the default sleeps one second.
    using Sleeper = std::function<void()>;
    static constexpr int kPolls = 10;

    HolePunchingWorker(const std::string& server_id, const std::string& bh_external_ip,
                       uint16_t udp_punch_port, int punchd_port, Sleeper sleeper = {});

    // One control request each: the reply's "ret", or -4 when the daemon is
    // not ours, cannot be reached or gives no usable reply.
    int Connect();
    int GetStatus(PunchDaemonCodes::StatusCode& status, unsigned int& port);
    int Disconnect();
    bool TestConnection(unsigned int port);

protected:
    void DoTask() override;

private:
    int Request(const PObject& request, PObject& reply);
    bool IsPunched();

    const std::string m_server_id;
    const std::string m_bh_external_ip;
    const uint16_t m_udp_punch_port;
    const int m_punchd_port;
    const Sleeper m_sleeper;
};
