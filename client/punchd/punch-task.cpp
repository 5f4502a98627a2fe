/*
 * Runs one relay session on a thread of its own and tracks its state for other threads. Run hands
 * the session its options and stays inside urd.Start while the session lasts, with punch_callback
 * recording the result of the punch. GetInfo copies status and port under the same lock, so the
 * two always belong together. Stop acts on the session alone, and the thread still has to be
 * joined.
 */
#include "client/punchd/punch-task.h"

#include "client/punchd/punchd-log.h"
#include "libquilcat/lib/thread/lock-guard.h"

using DriftvaleApplication::LockGuard;

PunchTask::PunchTask(const std::string& serverId, const std::string& bhExternalIp, int udpPunchPort,
                     const std::string& lookupUrl, LibPunch::RELAYDAEMON_CONFIG config)
    : serverId(serverId), bhExternalIp(bhExternalIp), udpPunchPort(udpPunchPort), lookupUrl(lookupUrl),
      urd(std::move(config))
{
}

// The session is told to stop and waited for before its object goes away.
PunchTask::~PunchTask() = default;

void PunchTask::Run()
{
    PUNCHD_LOG(Logger::L_INFO,
               "[INFO] punch-task(%d): Punch to serverId='%s' bhExternalIp='%s' udpPunchPort='%d'\n",
               serverId.c_str(), bhExternalIp.c_str(), udpPunchPort);
    LibPunch::RELAYDAEMON_OPTIONS options;
    options.globalServerUrl = lookupUrl;
    options.hopwireId = serverId;
    options.serviceId = LibPunch::ID_DRIFTVALE;
    options.bhExternalIp = bhExternalIp;
    options.udpPunchPort = static_cast<uint16_t>(udpPunchPort);
    {
        LockGuard hold(lock);
        status = PunchDaemonCodes::SC_Punching;
    }
    // Called without the lock, since punch_callback takes it and GetInfo must be able to read the
    // status during the session.
    urd.Start(options, punch_callback, this);
    LockGuard hold(lock);
    // Only a punched session turns into a disconnected one. SC_PunchFailed stays, so that
    // GetStatus can still report the failure after the thread has ended.
    if (status == PunchDaemonCodes::SC_Punched)
        status = PunchDaemonCodes::SC_Disconnected;
}

void PunchTask::punch_callback(LibPunch::RELAYDAEMON_INFO info, void* context)
{
    auto* const task = static_cast<PunchTask*>(context);
    {
        LockGuard hold(task->lock);
        if (info.errCode != LibPunch::ERR_SUCCESS) {
            task->status = PunchDaemonCodes::SC_PunchFailed;
        } else {
            task->status = PunchDaemonCodes::SC_Punched;
            task->port = info.tcpListenPort;
        }
    }
    PUNCHD_LOG(
        Logger::L_INFO,
        "[INFO] punch-task(%d): Punch to id serverId='%s' bhExternalIp='%s' udpPunchPort='%d with result "
        "[code: %d] [port: %d]\n",
        task->serverId.c_str(), task->bhExternalIp.c_str(), task->udpPunchPort, info.errCode,
        info.tcpListenPort);
}

void PunchTask::GetInfo(StatusCode& status, int& port)
{
    LockGuard hold(lock);
    status = this->status;
    port = this->port;
}

int PunchTask::Stop()
{
    return urd.Stop();
}
