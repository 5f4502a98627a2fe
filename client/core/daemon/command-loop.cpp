/*
 * Serves the command listener on the calling thread, one connection and one request at a time:
 * accept, read, let the application act, send the reply. A failure on one connection is logged and
 * the loop goes on to the next. It ends when the running flag is cleared or after a "stop"
 * request.
 */
#include "client/core/daemon/internal/command-loop.h"

#include <chrono>

#include "client/core/daemon/internal/daemon-internal.h"
#include "client/core/daemon/internal/driftvale-app.h"
#include "lib/ipc/ipc-listener.h"
#include "lib/ipc/ipc-sender.h"
#include "lib/log/logger.h"
#include "protocol/pobject.h"
#include "protocol/secret-mask.h"

void ServeCommands(IPCListener& listener, DriftvaleApp& app, const volatile sig_atomic_t& running,
                   int* stop_flag)
{
    while (running != 0) {
        // Back to the loop's condition, so that a cleared running flag is seen before accept.
        if (!listener.isReady())
            continue;
        const int fd = listener.accept();
        if (fd < 0) {
            LOG_ERROR(kComponent, "accept fail.");
            continue;
        }
        IPCSender connection;
        if (connection.assign(fd) != 0) {
            LOG_ERROR(kComponent, "open channel fail.");
            continue;
        }
        connection.setTimeout(kCommandRequestDeadline);
        connection.setAbortFlag(stop_flag);
        PObject request;
        const auto began = std::chrono::steady_clock::now();
        if (connection.recv(request) != 0) {
            if (running == 0)
                return;
            // recv gives one failure value for all causes, so the elapsed time tells a slow peer
            // from a broken channel.
            if (std::chrono::steady_clock::now() - began >= std::chrono::seconds(kCommandRequestDeadline))
                LOG_WARNING(kComponent, "No whole request within %u s: connection closed.",
                            kCommandRequestDeadline);
            else
                LOG_ERROR(kComponent, "Failed to recieve message from channel.");
            continue;
        }
        // Requests can carry the session token and the proxy password, hence the mask.
        LOG_DEBUG(kComponent, "recieve msg >>> %s", MaskSecrets(request).toString().c_str());
        PObject reply;
        app.send_message(request, reply);
        const PObject& asked = request;
        // The application has handled "stop" by now; the loop ends without sending its reply.
        if (asked["action"].asString() == "stop")
            return;
        LOG_DEBUG(kComponent, "send rsp <<< %s", MaskSecrets(reply).toString().c_str());
        if (connection.send(reply) != 0)
            LOG_ERROR(kComponent, "Failed to send message from channel.");
    }
}
