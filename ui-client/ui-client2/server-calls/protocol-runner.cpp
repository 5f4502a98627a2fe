/*
 * Opens a channel to one server, has the subclass build and run a request over it, and reports the
 * result code by signal. The start slot drives the sequence: connect, makeRequest, create the
 * stream, runProtocol, handleJobDone, then drop stream and channel. A negative code from one step
 * skips the later ones but still reaches handleJobDone. Two pieces of state cross threads: the
 * abort flag, which the channel gets by address, and the stream pointer, which the progress poll
 * reads under m_stream_mutex.
 */
#include "ui-client/ui-client2/server-calls/protocol-runner.h"

#include "include/error-code.h"
#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "lib/proxy-channel/connection-channel.h"
#include "libquilcat/lib/io/io-base.h"
#include "ui-client/ui-client2/server-calls/client-paths.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/server-calls/server-calls-internal.h"

ProtocolRunner::ProtocolRunner(const PathInfo& path_info) : m_path_info(path_info) {}

ProtocolRunner::~ProtocolRunner() = default;

QString ProtocolRunner::ReceiveFolder()
{
    return QString::fromStdString(DataPath() + "/tmp");
}

void ProtocolRunner::slotStartTask_StartFromDownloadTask()
{
    const std::lock_guard<std::mutex> run(m_run_mutex);
    m_request = PObject();
    DriftvaleApplication::StoreAbortFlag(&m_abort, 0);
    PObject response;
    int rc = buildConnection();
    if (rc < 0) {
        LOG_ERROR(kDefaultComponentLog, "buildConnection failed.");
    } else {
        rc = makeRequest();
        if (rc >= 0) {
            const ustring folder(ReceiveFolder().toStdString());
            FSMKDirP(folder, nullptr, false, 0700);
            {
                // The receive folder is set before the lock is released, so a progress poll cannot
                // meet a stream that is still being set up.
                std::lock_guard<std::mutex> lock(m_stream_mutex);
                m_stream = std::make_unique<PStream>();
                m_stream->SetDefaultRecvLocation(folder);
            }
            rc = runProtocol(response);
        }
        if (rc < 0) {
            LOG_ERROR(kDefaultComponentLog, "runProtocol failed.");
        }
    }
    // Called before the stream and channel are dropped, so an override may still use them. After a
    // failed connect or makeRequest there is no stream, and stream() must not be called then.
    handleJobDone(rc, response);
    std::lock_guard<std::mutex> lock(m_stream_mutex);
    m_stream.reset();
    m_ch.reset();
}

void ProtocolRunner::slotAbortTask_StartFromDownloadTask()
{
    LOG_DEBUG(kDefaultComponentLog, "Setting Abort Flag.");
    DriftvaleApplication::StoreAbortFlag(&m_abort, 1);
}

void ProtocolRunner::slotUpdateProgress_StartFromTimer()
{
    ustring item;
    uint64_t progress = 0;
    uint64_t total = 0;
    {
        // The figures are copied under the lock and emitted after it, so a directly connected
        // receiver does not hold up the run when it creates or drops the stream.
        std::lock_guard<std::mutex> lock(m_stream_mutex);
        if (!m_stream) {
            return;
        }
        m_stream->GetStatus(item, progress, total);
    }
    emit sigUpdateProgress_StartToDownloadTask(progress, total);
}

int ProtocolRunner::buildConnection()
{
    const ConnectionEntry& entry = m_path_info.connection_entry;
    const ConnectionInfo& info = entry.connection_info;
    m_ch = CreateChannelByConnectionType(entry.proxy_info, entry.tunnel_info, info.use_ssl);
    if (!m_ch) {
        LOG_ERROR(kDefaultComponentLog, "Channel not determined, abort !!");
        return -3;
    }
    // Set before Open, so that an abort can also end a connect that is still waiting.
    m_ch->SetFlag(&m_abort);
    m_ch->SetTimeout(kRequestTimeout);
    const int rc = m_ch->Open(info.server_ip.c_str(), info.server_port);
    if (rc < 0) {
        LOG_ERROR(kDefaultComponentLog, "Open channel to %s:%d failed: %s", info.server_ip.c_str(),
                  info.server_port, GetErrorString(rc));
        return rc;
    }
    if (info.use_ssl) {
        const int ssl_rc = ConvertChannelToSSL(m_ch.get(), info);
        if (ssl_rc < 0) {
            return ssl_rc;
        }
    }
    LOG_DEBUG(kDefaultComponentLog, "buildConnection done\n");
    return rc;
}

void ProtocolRunner::handleJobDone(int rc, const PObject&)
{
    emit sigJobDone_StartToDownloadTask(rc);
}
