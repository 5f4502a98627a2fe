#pragma once

#include <string>

#include "include/punch-daemon-codes.h"
#include "libquilcat/lib/thread/thread-mutex.h"
#include "libquilcat/lib/thread/thread.h"
#include "libquilpunch/udt-relay-daemon.h"

// The thread that runs one relay session for one server on behalf of the
// connect daemon, turning the session's progress into the status that
// GetStatus reports. status and port are written on the task's thread and
// read by GetInfo on the control thread.
class PunchTask : public DriftvaleApplication::Thread {
public:
    using StatusCode = PunchDaemonCodes::StatusCode;

    PunchTask(const std::string& serverId, const std::string& bhExternalIp, int udpPunchPort,
              const std::string& lookupUrl, LibPunch::RELAYDAEMON_CONFIG config);
    ~PunchTask() override;

    void Run() override;
    void GetInfo(StatusCode& status, int& port);
    // Ends the session and returns once its Start has returned: 0 when it
    // ended stopped, -1 otherwise. The caller joins the thread afterwards.
    virtual int Stop();

private:
    static void punch_callback(LibPunch::RELAYDAEMON_INFO info, void* context);

    DriftvaleApplication::ThreadMutex lock;
    const std::string serverId;
    const std::string bhExternalIp;
    const int udpPunchPort;
    const std::string lookupUrl;
    StatusCode status GUARDED_BY(lock) = PunchDaemonCodes::SC_WaitToPunch;
    int port GUARDED_BY(lock) = -1;
    LibPunch::UdtRelayDaemon urd;
};
