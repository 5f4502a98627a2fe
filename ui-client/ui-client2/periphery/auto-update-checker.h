#pragma once

#include <functional>
#include <list>

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "include/proxy-tunnel-info.h"

// Runs driftvale-updater a minute after start, then every day, and again a
// minute after a run that asked for it (exit code 32). The updater's output
// is not read; only its exit code counts.
class AutoUpdateChecker : public QObject {
    Q_OBJECT
public:
    static constexpr int CHECK_PERIOD = 86400000;
    static constexpr int CHECK_DELAY_AFTER_START = 60000;
    // The exit code by which the updater asks to be run again.
    static constexpr int RUN_AGAIN_EXIT_CODE = 32;

    // Arms one launch after msec; by default a single-shot QTimer.
    using SingleShot = std::function<void(int msec)>;

    explicit AutoUpdateChecker(QObject* parent = nullptr);
    ~AutoUpdateChecker() override;
    AutoUpdateChecker(const AutoUpdateChecker&) = delete;
    AutoUpdateChecker& operator=(const AutoUpdateChecker&) = delete;

    void start();
    void stop();
    void launchDriftvaleUpdater();

    // One entry per stored connection, highest first; empty when the read
    // fails.
    static std::list<long> getServerVersions();
    static QString getOsType();
    static QString getArch();
    static QString getOsVersion();
    // From the system-wide folder's INFO, read once per process.
    static QString getInstallerType();
    // The next getInstallerType reads INFO again (a new system folder).
    static void forgetInstallerType();

    // The updater's program and its arguments as a launch would give them.
    static QString updaterProgram();
    static QStringList updaterArguments(const std::list<long>& versions, const ProxyInfo& proxy);

    // Tests schedule the delayed launches on their own clock.
    void setSingleShot(SingleShot single_shot);
    const QTimer& periodicTimer() const { return timer; }
    // Until the updater's end has been handled.
    bool isUpdaterRunning() const { return driftvale_updater.state() != QProcess::NotRunning; }

public slots:
    void slotPackageUpdate_StartFromClientManager();
    void slotLaunchDriftvaleUpdater_StartFromTimer();
    void slotDriftvaleUpdaterFinished_StartFromQProcess(int exit_code, QProcess::ExitStatus exit_status);

private:
    QTimer timer;
    QProcess driftvale_updater;
    SingleShot m_single_shot;
    bool m_stopped = false;
};
