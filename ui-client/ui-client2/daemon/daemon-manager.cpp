/*
 * Takes the daemon through its life: configuration and start, setup once its port is known, status
 * polling, crash report and shutdown. The start slot launches the process; the initialize slot
 * must follow with the announced port, since commands go through IPC, and it then rebuilds the
 * model from SystemDB and links the stored connections. quitDaemon undoes this in reverse, with
 * polling stopped first and IPC reset last. The process, port and crash flag are used by slots
 * that run one at a time on the handler thread, which is why they carry no lock.
 */
#include "ui-client/ui-client2/daemon/daemon-manager.h"

#include <QDir>
#include <QTimer>

#include "lib/config/config.h"
#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/daemon/daemon-commands.h"
#include "ui-client/ui-client2/daemon/internal/daemon-internal.h"
#include "ui-client/ui-client2/daemon/internal/daemon-status-monitor.h"
#include "ui-client/ui-client2/daemon/ipc.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/shell-api.h"
#include "ui-client/ui-client2/model/system-info-manager.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

QString Root()
{
    return QDir::cleanPath(QString::fromStdString(GetInstallRoot()));
}
QString Data()
{
    return QDir::cleanPath(Root() + "/data");
}
QString App()
{
    return QDir::cleanPath(Root() + "/Driftvale.app");
}

ustring RealPath(const QString& path)
{
    ustring p = path.toStdString();
    SHAPIGetRealPath(p);
    return p;
}

} // namespace

daemon_info getClientConfRealPathInfo()
{
    daemon_info info;
    info.db_path = RealPath(Data() + "/db");
    info.log_path = RealPath(Root() + "/log");
    info.log_file_path = RealPath(Root() + "/log/daemon.log");
    info.log_level_file_path = RealPath(App() + "/log_template/syncfolder_c.debug");
    info.config_path = RealPath(Data() + "/config/client.conf");
    info.pid_file_path = RealPath(Root() + "/daemon.pid");
    info.fstat_db_path = RealPath(Data() + "/db/file-status.sqlite");
    info.filter_db_path = RealPath(Data() + "/db/filter.sqlite");
    info.system_filter_path = RealPath(App() + "/conf/filter");
    info.cert_path = RealPath(Data() + "/certs.pem");
    return info;
}

int WriteClientConf(const daemon_info& info, int ui_port)
{
    Config conf;
    conf["cert_path"] = info.cert_path;
    conf["config_path"] = info.config_path;
    conf["db_path"] = info.db_path;
    conf["filter_db_path"] = info.filter_db_path;
    conf["fstat_db_path"] = info.fstat_db_path;
    conf["log_file_path"] = info.log_file_path;
    conf["log_level_file_path"] = info.log_level_file_path;
    conf["log_path"] = info.log_path;
    conf["pid_file_path"] = info.pid_file_path;
    conf["system_filter_path"] = info.system_filter_path;
    conf["ui_port"] = std::to_string(ui_port);
    return conf.write(info.config_path);
}

DaemonManager::DaemonManager(ClientManager* client_mgr)
    : m_client_mgr(client_mgr), m_status_monitor(std::make_unique<DaemonStatusMonitor>()),
      m_handler_thread(std::make_unique<HandlerThread>())
{
    connect(m_status_monitor.get(), &DaemonStatusMonitor::sigProcessDeamonStatusChange_StartToDaemonManager,
            this, &DaemonManager::slotProcessDaemonStatusChange_StartFromStatusMonitor);
    connect(m_status_monitor.get(), &DaemonStatusMonitor::sigCheckDaemonAlive_StartToDaemonManager, this,
            &DaemonManager::slotCheckDaemonAlive_StartFromStatusMonitor);
    // The connections made above use Qt's automatic type, which chooses direct or queued delivery
    // when a signal is emitted, so they follow this move to the handler thread. The object must
    // stay without a parent, as Qt does not move one that has a parent.
    moveToThread(m_handler_thread.get());
}

DaemonManager::~DaemonManager()
{
    // The relay is cut first, so that no verification reaches a manager being torn down. The
    // handler thread must then have ended before the monitor is destroyed, because slots on that
    // thread use m_status_monitor.
    cutVerificationRelay();
    m_handler_thread->quit();
    m_handler_thread->wait();
    m_status_monitor.reset();
}

void DaemonManager::startThread()
{
    m_handler_thread->start(QThread::InheritPriority);
}

void DaemonManager::joinThread()
{
    // Waits without a time limit for the event loop to end, as quitDaemon makes it do.
    m_handler_thread->wait();
}

void DaemonManager::setProcessTimeouts(int start_ms, int stop_ms)
{
    m_start_timeout_ms = start_ms;
    m_stop_timeout_ms = stop_ms;
}

void DaemonManager::clearMap()
{
    BHManager::getInstance()->clearBHPools();
}

void DaemonManager::slotStartService_StartFromClientManager(bool by_wizard, int ui_port)
{
    m_by_wizard = by_wizard;
    m_ui_port = ui_port;
    startDaemonProcess();
}

void DaemonManager::startDaemonProcess()
{
    const QString program = App() + "/bin/driftvale-daemon";
    const daemon_info info = getClientConfRealPathInfo();
    // Has to come before WriteClientConf, which writes into this folder. mkdir makes one level
    // only, so the data folder must exist already; it also returns false when the folder is there,
    // so its result is not used.
    QDir().mkdir(Data() + "/config");
    const QStringList args{Data() + "/config/client.conf", QString::number(m_ui_port)};
    if (WriteClientConf(info, m_ui_port) != 0)
        LOG_ERROR(kComponent, "write '%s' failed", info.config_path.c_str());
    if (!m_daemon_process)
        m_daemon_process = std::make_unique<QProcess>();
    // Cleared for each start, so that a crash of the new process can be reported again.
    m_crash_reported = false;
    m_daemon_process->start(program, args, QIODevice::ReadWrite);
    // Blocks the handler thread until the process is up or the start timeout has passed; no other
    // slot runs meanwhile.
    m_daemon_process->waitForStarted(m_start_timeout_ms);
    if (m_daemon_process->state() != QProcess::Running)
        LOG_ERROR(kComponent, "fail to run daemon ");
}

void DaemonManager::initializeIPC()
{
    IPC::initialize(m_daemon_port);
}

void DaemonManager::deinitializeIPC()
{
    m_daemon_port = 0;
    IPC::initialize(0);
}

void DaemonManager::slotInitialize_StartFromMessageHandler(int daemon_port)
{
    // The notice server takes only 1-65535; anything else would leave every
    // command without a port.
    if (daemon_port <= 0 || daemon_port > 65535) {
        LOG_ERROR(kComponent, "daemon announced port %d, ignored", daemon_port);
        return;
    }
    m_daemon_port = daemon_port;
    SystemDB::resetSessionPermission();
    std::list<ConnectionEntry> connections;
    if (SystemDB::getConnectionEntryList(connections) != 0)
        LOG_ERROR(kComponent, "Failed to get all connection entry");
    // Must precede the first handleCommand below, since this hands IPC the announced port.
    initializeIPC();
    // Emptied before the loop fills it, so that a further announcement, as after a restart,
    // rebuilds the model rather than adding to it.
    clearMap();

    PObject reply;
    IPC::handleCommand(CommandRequest("link"), reply);

    // A start by the wizard forces false, whatever the general option says.
    const bool sync_mode = !m_by_wizard && SystemSettings::getGeneralOption().sync_mode != 0;
    for (ConnectionEntry& entry : connections) {
        const ConnectionInfo& conn = entry.connection_info;
        // Only linked connections are announced to the daemon, but the unlinked ones enter the
        // model too and are marked CONN_STAT_UNLINK.
        if (conn.linked) {
            IPC::handleCommand(ConnectionRequest("link_connection", entry), reply);
        }
        // Comes before the status, error and session calls below, which refer to the connection by
        // its id.
        addConnectionMember(entry);
        setConnectionStatus(conn.conn_id, conn.linked ? ConnectionObj::CONN_STAT_CONNECTED
                                                      : ConnectionObj::CONN_STAT_UNLINK);
        setConnectionError(conn.conn_id, ConnectionObj::CONN_ERR_OK);
        std::list<SessionInfo> sessions;
        SystemDB::getSessionListByConnectionID(sessions, conn.conn_id);
        for (SessionInfo& session : sessions) {
            // A session that fails is logged and passed over, so that one bad record does not keep
            // the others from being set up.
            if (addSession(session, SessionObj::SESSION_STAT_UPTODATE, sync_mode, false) != 0)
                LOG_ERROR(kComponent, "Failed to addSession [%llu]",
                          static_cast<unsigned long long>(session.session_id));
        }
    }
    // Runs after the loop above has added the sessions, so that BH_STATUS_NO_SESSION is judged on
    // the finished model.
    for (const ConnectionEntry& entry : connections) {
        BHManager::BHStatus status;
        bool all_error = false;
        const quint64 id = entry.connection_info.conn_id;
        if (BHManager::getInstance()->getBHStatusByConnId(id, status, all_error) == 0 &&
            status == BHManager::BH_STATUS_NO_SESSION) {
            LOG_INFO(kComponent, "No available session, disableConnectionById %llu",
                     static_cast<unsigned long long>(id));
            disableConnectionById(id);
        }
    }
    updateSystemStatus();
    startDaemonStatusPollingThread();
    // The first pass comes a second later through this thread's event loop, so slots queued before
    // then can run ahead of it.
    QTimer::singleShot(1000, this, &DaemonManager::slotPauseResume);
    emit sigUnblockUI_StartToControlCenterAndTray();
}

bool DaemonManager::daemonGone() const
{
    // With no process object and no reported crash the answer is false: a daemon that was never
    // started does not count as gone. One still starting does not either.
    return m_crash_reported || (m_daemon_process && m_daemon_process->state() == QProcess::NotRunning);
}

void DaemonManager::slotCheckDaemonAlive_StartFromStatusMonitor()
{
    // A poll queued before polling stopped may still arrive: one report.
    if (!m_daemon_process || m_daemon_process->state() == QProcess::Running || m_crash_reported)
        return;
    m_crash_reported = true;
    // This slot runs on the handler thread, so waiting here for the monitor's thread does not make
    // a thread wait for itself.
    stopDaemonStatusPollingThread();
    LOG_ERROR(kComponent, "daemon is not running any more");
    emit sigDaemonCrash_StartToClientManager();
}

void DaemonManager::quitDaemon()
{
    LOG_INFO(kComponent, "quit daemon");
    quitInternal();
    // Ends the loop of whichever thread runs this, so it must be invoked as a slot on the handler
    // thread. The loop stops once this slot has returned, which lets joinThread go on.
    QThread::currentThread()->quit();
}

void DaemonManager::quitInternal()
{
    // Polling ends first, so that the intended exit of the process is not picked up as a crash.
    // IPC is reset last, because stopDaemonProcess still sends commands through it.
    stopDaemonStatusPollingThread();
    stopDaemonProcess();
    LOG_INFO(kComponent, "quit process done..");
    BHManager::getInstance()->shutdownAll();
    SystemInfoManager::getWorkerInfoList()->clear();
    SystemInfoManager::getErrorFileList()->clear();
    clearMap();
    SystemInfoManager::getInstance()->resetSysStatus();
    SystemInfoManager::getInstance()->resetNewShareNotify();
    deinitializeIPC();
}

void DaemonManager::stopDaemonProcess()
{
    if (m_daemon_process && m_daemon_process->state() != QProcess::NotRunning) {
        PObject reply;
        // The 0 fills the connection's place, so each request carries "connection_id" 0 and no
        // "session_id". "stop" comes last because the daemon has to be running to take the others.
        // The replies are not looked at; a daemon that does not stop is caught by the wait below.
        for (const char* action : {"pause", "remove_session", "unlink_connection", "stop"})
            IPC::handleCommand(CommandRequest(action, 0), reply);
        LOG_INFO(kComponent, "stop daemon process");
        if (!m_daemon_process->waitForFinished(m_stop_timeout_ms)) {
            LOG_ERROR(kComponent, "daemon still running, force kill%d", int(m_daemon_process->error()));
            m_daemon_process->kill();
            // The second wait lets the kill take effect before the QProcess is destroyed below.
            m_daemon_process->waitForFinished(5000);
        }
    }
    // Dropped so that the next start creates a fresh QProcess.
    m_daemon_process.reset();
}

void DaemonManager::startDaemonStatusPollingThread()
{
    // Before the thread starts: a stop that follows at once must hold.
    m_status_monitor->resume();
    m_status_monitor->start(QThread::InheritPriority);
}

void DaemonManager::stopDaemonStatusPollingThread()
{
    // The order matters: stop asks the thread to end, and wait, which has no time limit, returns
    // only once it has.
    m_status_monitor->stop();
    m_status_monitor->wait();
}

void DaemonManager::updateSystemStatus()
{
    // Stored before the signal goes out, so that a receiver reading the status finds the new
    // value.
    SystemInfoManager::getInstance()->setSysStatus(BHManager::getInstance()->getSystemStatus());
    emit sigUpdateSystemStatus_StartToTrayUpdator();
}
