/*
 * Tells the desktop client, by one loopback message to its port, where the daemon's command
 * listener is, and turns the outcome into 0 or -1.
 */
#include "client/core/daemon/internal/daemon-port-announcement.h"

#include "client/core/daemon/internal/daemon-internal.h"
#include "lib/ipc/loopback-message.h"
#include "lib/log/logger.h"
#include "protocol/pobject.h"

int AnnounceDaemonPort(int ui_port, int daemon_port)
{
    PObject message;
    message["daemon_port"] = static_cast<uint64_t>(daemon_port);
    // The port of the command listener is for our own desktop client only.
    switch (SendLoopbackMessage(ui_port, message)) {
    case LoopbackSend::Sent:
        return 0;
    case LoopbackSend::NotConnected:
        LOG_ERROR(kComponent, "Failed to connect to port : %d", ui_port);
        return -1;
    case LoopbackSend::NotOurs:
        // The one failure that adds no log line here.
        return -1;
    case LoopbackSend::NotSent:
        LOG_ERROR(kComponent, "Failed to send message.");
        return -1;
    }
    // Reached only by a value that matches no case; it counts as a failure.
    return -1;
}
