#pragma once

// A stand-in for the servers of a local network, towards the LAN search:
// in the network it is started in (a PeerNetwork, or the test's own) it
// listens on UDP port 9999, records every datagram it gets and answers the
// first one as scripted, to the sender's address at port 9999.
//
//     dvtest::PeerNetwork peer;
//     peer.Link("dv0", "10.1.0.1/24", "dv0p", "10.1.0.2/24");
//     dvtest::LanResponder responder(peer, {dvtest::LanAnswer("nas-1")});
//     ... run the search ...
//     const std::vector<dvtest::LanDatagram> got = responder.Stop();

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libfindhost/lib/fhost-packet.h"
#include "tests/support/private-network.h"

namespace dvtest {

using LanBytes = std::vector<unsigned char>;

struct LanDatagram {
    std::string source; // dotted address
    int port = 0;
    LanBytes bytes;
};

// One field of a packet as it went on the wire.
struct LanField {
    int id = 0;
    LanBytes value;
};

// The fields after the header, in order; those running past the end are
// left out.
std::vector<LanField> LanFields(const LanBytes& packet);

// The packet FHOSTPacketWrite makes of `record` and `ids`; empty when it
// cannot be written.
LanBytes WriteLanPacket(NASINFO& record, const std::vector<FHOST_PKT_ID>& ids);

// A server's answer: packet type, protocol version, name and address.
LanBytes LanAnswer(const std::string& name, uint32_t type = PKT_ID_PTYPE_BROADCAST_RESPONSE,
                   const std::string& ip = "10.1.0.2");

class LanResponder {
public:
    // Starts listening in `peer`'s network (in the test's own without one);
    // ok() once it listens.
    explicit LanResponder(const PeerNetwork* peer, std::vector<LanBytes> answers);
    ~LanResponder();
    LanResponder(const LanResponder&) = delete;
    LanResponder& operator=(const LanResponder&) = delete;

    bool ok() const { return m_ok; }
    // Ends it: every datagram it got, in order.
    std::vector<LanDatagram> Stop();

private:
    int m_records = -1;
    bool m_ok = false;
    std::unique_ptr<ChildProcess> m_child;
};

} // namespace dvtest
