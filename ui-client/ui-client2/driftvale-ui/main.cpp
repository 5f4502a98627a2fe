// driftvale-ui: the desktop client. Prepares the per-user folders and the
// log, stays the one instance per user and install root (a second start
// hands its request to the first and ends), ends the daemons an earlier run
// left, upgrades the stored data, then starts the sync service or the
// set-up wizard and runs the event loop until it is told to quit.

#include <signal.h>
#include <unistd.h>

#include <list>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QProcess>
#include <QTranslator>

#include "include/curl-global.h"
#include "include/driftvale-version.h"
#include "include/system-db-data.h"
#include "lib/channel/channel.h"
#include "lib/history-db/history-db.h"
#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "libcommon/language-settings.h"
#include "libcommon/quil-locale.h"
#include "ui-client/ui-client2/component/quil-msg-box.h"
#include "ui-client/ui-client2/model/model-clock.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/periphery/icon-overlay-install.h"
#include "ui-client/ui-client2/startup/certificate-loader.h"
#include "ui-client/ui-client2/startup/client-manager.h"
#include "ui-client/ui-client2/startup/client-startup.h"
#include "ui-client/ui-client2/startup/signal-handler.h"
#include "ui-client/ui-client2/startup/single-instance.h"
#include "ui-client/ui-client2/startup/upgrade-failure-box.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

const char kComponent[] = "ui_mgr_debug";
constexpr int kRelease = DV_BUILD_NUMBER;
constexpr int kForwardTimeoutMs = 5000;

QByteArray Path(const char* relative)
{
    return InstallPath(relative).toUtf8();
}

// The message a second start hands to the running instance: empty for none.
QString ForwardedMessage(const QStringList& args)
{
    if (args.size() <= 1)
        return "driftvale";
    if (args.at(1) == "--open-folder")
        return "driftvale --open-folder";
    return {};
}

// Whether start-up goes on after the stored data could not be upgraded.
bool ContinueAfterFailedUpgrade(ClientManager& manager)
{
    LOG_ERROR(kComponent, "###### Update Failed. ######");
    switch (AskAfterFailedUpgrade()) {
    case UpgradeFailureChoice::Continue:
        LOG_INFO(kComponent, "###### User click continue btn bkp system DB and session folder. ######");
        if (bkp_broken_data() == 0)
            return true;
        showWarningMsg(StrTable::LoadStr(StrTable::app_name), StrTable::LoadStr(StrTable::err_inval).arg(-3),
                       nullptr);
        LOG_ERROR(kComponent, "Failed to backup broken data.");
        manager.postTerminate();
        return false;
    case UpgradeFailureChoice::Exit:
        LOG_INFO(kComponent, "###### User click exit btn, terminate driftvale process. ######");
        manager.postTerminate();
        return false;
    case UpgradeFailureChoice::Closed:
        break;
    }
    return true;
}

// Steps from the upgrade to the end of the event loop; the exit status.
// DV_MODEL_CLOCK_RATE=10 runs the model's clock ten times as fast (2 to
// 1000; anything else leaves it as it is): end-to-end tests see its 30 s
// rules pass in seconds.
void SpeedUpModelClock()
{
    bool ok = false;
    const int rate = qEnvironmentVariableIntValue("DV_MODEL_CLOCK_RATE", &ok);
    if (ok && rate >= 2 && rate <= 1000) {
        SetModelClockRate(rate);
        LOG_INFO(kComponent, "model clock runs %d times as fast", rate);
    }
}

// The stored language's catalogue goes in before the text table is filled,
// straight from "sys.sqlite" as the system database is not open yet; a code
// without a catalogue leaves every text English.
void InstallLanguage(QTranslator& translator)
{
    CLanguageSettings::initialize();
    const QString code = QuilLocale::languageToInstall(CLanguageSettings::getLanguage());
    QuilLocale::installCatalogue(translator, code);
    StrTable::InitStrTable();
}

int RunClaimedInstance(QApplication& app, SingleInstance& instance)
{
    // Its tear-down ran on aboutToQuit; its destructor joins what is left.
    auto manager = std::make_unique<ClientManager>();
    SignalHandler signal_handler(manager.get());
    SignalHandler::setup_unix_signal_handlers();

    if (manager->clientUpdater() < 0 && !ContinueAfterFailedUpgrade(*manager))
        return -1;

    SystemDB::initialize(Path("data/db/sys.sqlite").constData());
    HistoryDB::getInstance().initialize(Path("data/db/history.sqlite").constData());
    QObject::connect(&instance, &SingleInstance::messageReceived, manager.get(),
                     &ClientManager::slotHandleMessage_StartFromMainApp);
    if (InitIconOverlay() < 0)
        LOG_WARNING(kComponent, "icon overlay is not correctly initialized");

    std::list<ConnectionEntry> connections;
    if (SystemDB::getConnectionEntryList(connections) != 0) {
        LOG_ERROR(kComponent, "Failed to get all connection entry");
        showWarningMsg(StrTable::LoadStr(StrTable::app_name), StrTable::LoadStr(StrTable::err_database),
                       nullptr);
        manager->postTerminate();
        return -1;
    }
    if (!connections.empty()) {
        SystemSettings::initialize();
        manager->startService(false);
        app.setQuitOnLastWindowClosed(false);
    } else {
        SystemSettings::initializeWizardMode();
        manager->showWizard(ClientManager::MODE_WIZARD, 0);
    }
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    // Before Qt starts a thread of its own; the connection finder's
    // lookups use libcurl on threads of theirs.
    InitCurlGlobal();
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QProcess punch_daemon;
    setsid();
    QCoreApplication::setLibraryPaths({InstallPath("Driftvale.app/lib/plugins")});
    PrepareDataFolders();
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    Logger::Initialize(Logger::FILE_LOGGER, Path("log/ui.log").constData(),
                       Path("Driftvale.app/log_template/syncfolder_c.debug").constData(), 50);
    LOG_INFO(kComponent, "Driftvale UI startup, version:%d", kRelease);
    signal(SIGPIPE, SIG_IGN);
    SpeedUpModelClock();
    QDir().mkpath(UserTempFolder());

    SingleInstance instance(InstallPath("."));
    if (instance.isRunning()) {
        const QString message = ForwardedMessage(args);
        if (!message.isEmpty())
            instance.sendMessage(message, kForwardTimeoutMs);
        return 0;
    }

    terminateOldDaemon();
    setPIDFile(getpid());
    setlocale(LC_ALL, "");
    CertificateLoader certificates(InstallPath("data/certs.pem"));
    certificates.syncNow();
    Channel::SetVerifyCAPath(Path("data/certs.pem").constData());
    // OpenSSL 3 locks for its threads itself: no lock table to set up.
    terminateOldPunchDaemon();
    if (InitPunchDaemon(punch_daemon) != 0)
        LOG_ERROR(kComponent, "punchd is not correctly initialized (ignore)");

    QTranslator translator;
    InstallLanguage(translator);
    app.setFont(QFont("verdana", 9));
    // The scale factors are the desktop's of this start, and the copies the
    // style sheets name are rewritten at them before any window is built.
    DPIinfo::getInstance();

    const int status = RunClaimedInstance(app, instance);
    removePIDFile();
    return status;
}
