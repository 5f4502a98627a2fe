#pragma once

#include "libquilpunch/client.h"

namespace LibPunch {

// One accepted local TCP connection, known to the server by its session id.
// It owns its socket: the destructor takes it out of the epoll set and closes it.
class TcpPeerClient : public Client {
public:
    enum Status { STATUS_MADE = 1, STATUS_SERVED = 2 };

    TcpPeerClient(int sock, int eid, int session_id, int service_id);
    ~TcpPeerClient() override;

    int SetEvent(int mask) override;

    int GetSessionId() const { return session_id; }
    int GetServiceId() const { return service_id; }
    void SetStatus(int s) { status = s; }
    int GetStatus() const { return status; }
    // 3 and 4 match any status.
    bool CheckStatus(int s) const { return s == 3 || s == 4 || status == s; }

private:
    int eid;
    int session_id;
    int service_id;
    int status = STATUS_MADE;
};

} // namespace LibPunch
