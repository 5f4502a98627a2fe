/*
 * Schedules and launches the external updater process and decides from its exit when to launch
 * again. Timer ticks, delayed single shots and the client manager's slot all end in
 * launchDriftvaleUpdater, which reads the server versions, builds the arguments and environment
 * and starts the one QProcess member. The finished signal comes back to a slot that restarts the
 * period and may arm an extra run. The timer path obeys the flag that stop sets, while the client
 * manager's slot does not look at it.
 */
#include "ui-client/ui-client2/periphery/auto-update-checker.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcessEnvironment>
#include <QSettings>

#include "include/driftvale-version.h"
#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/model/shell-api.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

const char kDriftvaleUpdaterLog[] = "driftvale_updater";
const char kPasswordVariable[] = "UPDATER_PROXY_PASSWORD";
const int kStartLimitMs = 30000;

QMutex g_installer_lock;
// Empty means not read yet. ReadInstallerType returns a word in every case, so "portable" and
// "unknown" are cached like a real type.
QString g_installer_type;

QString ReadInstallerType()
{
    const QString info = QDir(SHAPISystemWideFolder()).filePath("INFO");
    if (!QFileInfo::exists(info))
        return "portable";
    QSettings settings(info, QSettings::IniFormat);
    const QString type = settings.value("Package/installer").toString();
    if (settings.status() != QSettings::NoError || type.isEmpty())
        return "unknown";
    return type;
}

} // namespace

// The default single shot names this as its context object, so a shot still pending when the
// checker is destroyed is dropped instead of calling into freed memory.
AutoUpdateChecker::AutoUpdateChecker(QObject* parent)
    : QObject(parent), timer(this), driftvale_updater(this), m_single_shot([this](int msec) {
          QTimer::singleShot(msec, this, &AutoUpdateChecker::slotLaunchDriftvaleUpdater_StartFromTimer);
      })
{
    connect(&timer, &QTimer::timeout, this, &AutoUpdateChecker::slotLaunchDriftvaleUpdater_StartFromTimer);
    connect(&driftvale_updater, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &AutoUpdateChecker::slotDriftvaleUpdaterFinished_StartFromQProcess);
    // Nobody reads the updater's output; dropping it keeps a chatty updater
    // from growing the process's buffers for as long as it runs.
    connect(&driftvale_updater, &QProcess::readyReadStandardOutput, this,
            [this] { driftvale_updater.readAllStandardOutput(); });
    connect(&driftvale_updater, &QProcess::readyReadStandardError, this,
            [this] { driftvale_updater.readAllStandardError(); });
}

AutoUpdateChecker::~AutoUpdateChecker()
{
    // Ends the child while all members still live, since its finished signal runs a slot that uses
    // timer and m_single_shot.
    stop();
}

void AutoUpdateChecker::setSingleShot(SingleShot single_shot)
{
    m_single_shot = std::move(single_shot);
}

void AutoUpdateChecker::start()
{
    m_stopped = false;
    // The first periodic tick is a whole day away (86,400,000 ms), so the single shot that follows
    // covers the check soon after start.
    timer.start(CHECK_PERIOD);
    m_single_shot(CHECK_DELAY_AFTER_START);
}

void AutoUpdateChecker::stop()
{
    timer.stop();
    // A single shot still armed launches nothing once stopped.
    m_stopped = true;
    // The flag must be set by now: waitForFinished can emit finished, whose slot restarts the
    // timer, and later ticks launch nothing only because they find m_stopped.
    if (driftvale_updater.state() != QProcess::NotRunning) {
        driftvale_updater.kill();
        driftvale_updater.waitForFinished(kStartLimitMs);
    }
}

void AutoUpdateChecker::slotPackageUpdate_StartFromClientManager()
{
    launchDriftvaleUpdater();
}

void AutoUpdateChecker::slotLaunchDriftvaleUpdater_StartFromTimer()
{
    if (!m_stopped)
        launchDriftvaleUpdater();
}

void AutoUpdateChecker::slotDriftvaleUpdaterFinished_StartFromQProcess(int exit_code,
                                                                       QProcess::ExitStatus exit_status)
{
    LOG_DEBUG(kDriftvaleUpdaterLog, "Driftvale updater finished: exit code %d, %s.", exit_code,
              exit_status == QProcess::NormalExit ? "normal exit" : "crashed");
    // The exit code means something only after a normal exit, so a crash never asks for a rerun.
    // With code 32 at 10:00, one launch comes at 10:01 and the restarted period puts the next tick
    // at 10:00 the day after.
    if (exit_status == QProcess::NormalExit && exit_code == RUN_AGAIN_EXIT_CODE)
        m_single_shot(CHECK_DELAY_AFTER_START);
    timer.start(CHECK_PERIOD);
}

std::list<long> AutoUpdateChecker::getServerVersions()
{
    std::list<long> versions;
    if (SystemDB::getPackageVersionList(versions) < 0) {
        LOG_ERROR(kDriftvaleUpdaterLog, "Failed to get package version list.");
        return {};
    }
    return versions;
}

QString AutoUpdateChecker::getOsType()
{
    return "linux";
}

QString AutoUpdateChecker::getArch()
{
    return "i686";
}

QString AutoUpdateChecker::getOsVersion()
{
    return "unknown";
}

QString AutoUpdateChecker::getInstallerType()
{
    // The lock is held across the read, so two threads asking first at the same time read INFO
    // once.
    QMutexLocker hold(&g_installer_lock);
    if (g_installer_type.isEmpty())
        g_installer_type = ReadInstallerType();
    return g_installer_type;
}

void AutoUpdateChecker::forgetInstallerType()
{
    QMutexLocker hold(&g_installer_lock);
    g_installer_type.clear();
}

QString AutoUpdateChecker::updaterProgram()
{
    return QDir::cleanPath(QString::fromStdString(GetInstallRoot()) + "/Driftvale.app/bin/driftvale-updater");
}

QStringList AutoUpdateChecker::updaterArguments(const std::list<long>& versions, const ProxyInfo& proxy)
{
    QStringList args{"--root-path",
                     QDir::cleanPath(SHAPISystemWideFolder()),
                     "--portable-path",
                     QDir::cleanPath(QString::fromStdString(GetInstallRoot())),
                     "--os",
                     getOsType(),
                     "--arch",
                     getArch(),
                     "--osversion",
                     getOsVersion(),
                     "--installer",
                     getInstallerType(),
                     "--client-version",
                     QString::number(DV_BUILD_NUMBER)};
    // One option pair per version, in list order: {7, 5} adds --server-version 7 --server-version
    // 5.
    for (const long version : versions)
        args << "--server-version" << QString::number(version);
    if (proxy.use_proxy)
        args << "--proxy-server" << QString::fromStdString(proxy.proxy_ip) << "--proxy-port"
             << QString::number(proxy.proxy_port) << "--proxy-username"
             << QString::fromStdString(proxy.user_name);
    return args;
}

void AutoUpdateChecker::launchDriftvaleUpdater()
{
    const std::list<long> versions = getServerVersions();
    if (versions.empty()) {
        LOG_DEBUG(kDriftvaleUpdaterLog, "Empty server list, skip update check.");
        return;
    }
    if (driftvale_updater.state() != QProcess::NotRunning) {
        LOG_DEBUG(kDriftvaleUpdaterLog, "Driftvale updater still runs, no second run.");
        return;
    }
    // The password goes to the child's environment alone, never its
    // command line, where every user could read it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // systemEnvironment copies this process's variables, so an inherited password would otherwise
    // reach the child even when no proxy is in use.
    env.remove(kPasswordVariable);
    const ProxyInfo proxy = SystemSettings::getProxySetting();
    if (proxy.use_proxy)
        env.insert(kPasswordVariable, QString::fromStdString(proxy.password));
    driftvale_updater.setProcessEnvironment(env);
    LOG_DEBUG(kDriftvaleUpdaterLog, "Start driftvale updater.");
    driftvale_updater.start(updaterProgram(), updaterArguments(versions, proxy), QIODevice::ReadWrite);
    // Blocks the calling thread for up to 30 s. A child that fails to start emits no finished
    // signal, so nothing is rearmed here and the running period timer brings the next try.
    if (!driftvale_updater.waitForStarted(kStartLimitMs))
        LOG_ERROR(kDriftvaleUpdaterLog, "Failed to start driftvale updater.");
}
