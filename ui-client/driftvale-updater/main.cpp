/*
 * Starts the updater as a tray program and ends when it reports an exit code. main first settles
 * what Qt needs before it starts, then builds the application, the log and the translations, since
 * the later steps use them. A single-instance check comes next: a second start tells the first to
 * stop and then leaves too. Otherwise the command line, two settings files, the local database and
 * one environment variable are merged into a DriftvaleUpdater, which is fully set up before
 * update() is called and the event loop runs.
 */
#include <signal.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTranslator>
#include <clocale>
#include <cstdlib>

#include "include/curl-global.h"
#include "include/proxy-tunnel-info.h"
#include "include/system-db-data.h"
#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "libcommon/quil-locale.h"
#include "ui-client/driftvale-updater/driftvale-updater.h"
#include "ui-client/ui-client2/startup/single-instance.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

constexpr const char* kLog = "driftvale_updater";
constexpr int kStopTimeoutMs = 5000;
// The desktop client hands the proxy password over here, never on the
// command line.
constexpr const char* kProxyPasswordVariable = "UPDATER_PROXY_PASSWORD";
constexpr const char* kGlIntegrationVariable = "QT_XCB_GL_INTEGRATION";

// The install root: two folders above the program ("<root>/Driftvale.app/bin").
QString InstallRoot()
{
    // Needs the QApplication to exist, as applicationDirPath() relies on it. cleanPath folds the
    // dots as text: "/opt/x/Driftvale.app/bin/../.." becomes "/opt/x".
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../..");
}

void initializeSignalHandler()
{
    // A write to a socket or pipe whose other end has closed then fails with EPIPE instead of
    // killing the process.
    signal(SIGPIPE, SIG_IGN);
}

void initializeLogger(const QString& root)
{
    Logger::Initialize(
        Logger::FILE_LOGGER, QFile::encodeName(root + "/log/driftvale_updater.log").constData(),
        QFile::encodeName(QDir::cleanPath(root + "/Driftvale.app") + "/log_template/syncfolder_c.debug")
            .constData(),
        50);
}

void initializeLanguage(QTranslator& translator)
{
    QuilLocale::installCatalogue(translator, QuilLocale::getDefaultLanguage());
    StrTable::InitStrTable();
}

// One command line option that takes a value: value is the placeholder shown in the help, fallback
// what the parser returns when the option is not given.
struct Option {
    const char* name;
    const char* value;
    const char* help;
    QString fallback;
};

// Reads a decimal number. Text that is empty, negative, not a number or too large for 32 bits
// gives 0, so "12x" and "4294967296" both do, and a caller cannot tell them from a real "0".
quint32 ReadNumber(const QString& text)
{
    bool ok = false;
    const quint32 value = text.toUInt(&ok);
    return ok ? value : 0;
}

} // namespace

int main(int argc, char** argv)
{
    setlocale(LC_ALL, "");
    // Before Qt starts a thread of its own.
    InitCurlGlobal();
    // The tray icon and its balloon are raster windows, yet Qt's X11
    // platform picks a GL visual for the first one it shows, which loads
    // the GL driver: with Mesa's software one, some 50 MB of a 100 MB peak.
    // The updater it starts gets the environment as it came.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A value the user has set wins. The variable must be in place before QApplication is built,
    // as the platform plugin reads it while starting, and environment must be copied before that,
    // or the override would be passed on with it.
    if (!environment.contains(kGlIntegrationVariable))
        qputenv(kGlIntegrationVariable, "none");
    QApplication app(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    const QString root = InstallRoot();
    initializeSignalHandler();
    initializeLogger(root);
    QTranslator translator;
    initializeLanguage(translator);

    // Its lock and socket sit beside the desktop client's, in the root's
    // private folder, under a name of its own.
    SingleInstance instance("driftvale-updater", root, root + "/data/tmp");
    // This stands before the options are parsed, so a second start does the same whatever it was
    // given. It exits with 32 whether or not the message got through.
    if (instance.isRunning()) {
        LOG_WARNING(kLog, "driftvale updater is already running, stop both.");
        instance.sendMessage("stop", kStopTimeoutMs);
        return 32;
    }

    const Option options[] = {
        {"root-path", "path", "Root path of Driftvale installed.", ""},
        {"portable-path", "path", "Portable path (per user path) of Driftvale installed.", ""},
        {"temp-path", "path", "temp path to download files. (default: system temp folder)", QDir::tempPath()},
        {"client-version", "version", "Current Driftvale version.", ""},
        {"server-version", "version",
         "Connected Driftvale server version. (repeat this option for multiple servers)", ""},
        {"installer", "installer", "Installer type of current installation. e.g. deb", ""},
        {"arch", "arch", "Type of system architecture.", ""},
        {"os", "os", "Type of operation system.", ""},
        {"osversion", "osversion", "Version of operation system.", ""},
        {"proxy-server", "address", "Proxy server address.", ""},
        {"proxy-port", "port", "Proxy server port.", ""},
        {"proxy-username", "username", "Username to connect proxy server.", ""},
    };
    QCommandLineParser parser;
    for (const Option& option : options)
        parser.addOption(QCommandLineOption(option.name, option.help, option.value, option.fallback));
    parser.addHelpOption();
    // parse() only reports a mistake, where process() would print and exit by itself; so the error
    // text and the help option are handled here. showHelp() does not return.
    if (!parser.parse(QCoreApplication::arguments())) {
        fprintf(stderr, "%s\n", parser.errorText().toLocal8Bit().constData());
        return 1;
    }
    if (parser.isSet("help"))
        parser.showHelp(0);

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        LOG_WARNING(kLog, "Does not detect any system tray on this system.");
        return 1;
    }
    // Closing a window must not end the program, which lives in the tray; the ended signal
    // connected below does that.
    app.setQuitOnLastWindowClosed(false);

    const QSettings conf(QDir::cleanPath(root + "/Driftvale.app") + "/conf/update.conf",
                         QSettings::IniFormat);
    const QSettings user(QSettings::IniFormat, QSettings::UserScope, "Quillmar", "Driftvale");
    // Host and path fall back separately: a user file that sets only server_host keeps the path of
    // update.conf.
    const QString server_url = user.value("autoupdate/server_host", conf.value("server/host")).toString() +
                               user.value("autoupdate/server_path", conf.value("server/path")).toString();
    LOG_DEBUG(kLog, "Use server url: '%s'.", server_url.toUtf8().constData());

    QList<quint32> server_versions;
    // An unreadable version stays in the list as 0, so the list has one entry for each value
    // given.
    for (const QString& version : parser.values("server-version"))
        server_versions << ReadNumber(version);

    // Read only, never created, never waited for: a missing or busy file
    // leaves the defaults.
    GeneralOptions general;
    ProxyInfo user_proxy;
    if (SystemDB::openReadOnly(
            QFile::encodeName(QDir::cleanPath(root + "/data") + "/db/sys.sqlite").constData()) == 0) {
        SystemDB::getGeneralOptions(general);
        // The stored password is looked up only when a proxy is named and the variable brings
        // none.
        if (parser.isSet("proxy-server") && qEnvironmentVariableIsEmpty(kProxyPasswordVariable))
            SystemDB::getUserProxyInfo(user_proxy);
        SystemDB::destroy();
    }

    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    if (parser.isSet("proxy-server")) {
        const QString password = qEnvironmentVariableIsSet(kProxyPasswordVariable)
                                     ? qEnvironmentVariable(kProxyPasswordVariable)
                                     : QString::fromStdString(user_proxy.password);
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, parser.value("proxy-server"),
                              static_cast<quint16>(ReadNumber(parser.value("proxy-port"))),
                              parser.value("proxy-username"), password);
    }

    DriftvaleUpdater updater;
    updater.setUpdateServerHost(server_url);
    updater.setCurrentClientVersion(ReadNumber(parser.value("client-version")));
    updater.setConnectedServerVersions(server_versions);
    updater.setInstallerType(parser.value("installer"));
    updater.setOSType(parser.value("os"));
    updater.setArch(parser.value("arch"));
    updater.setOSVersion(parser.value("osversion"));
    updater.setTempPath(parser.value("temp-path"));
    // The updater gets the root given on the command line, while the log, lock, settings and
    // database above are found from the program's own place.
    updater.setRootPath(parser.value("root-path"));
    updater.setPortablePath(parser.value("portable-path"));
    updater.setProxy(proxy);
    updater.setCaFile(conf.value("server/ca_file").toString());
    updater.setBlackAndWhiteTrayIcon(general.use_bw_icon);
    updater.setUpdaterEnvironment(environment);
    // Queued, because exit() does nothing before the event loop runs: if update() emits ended at
    // once, the call waits for exec() and still ends the program with that code.
    QObject::connect(&updater, &DriftvaleUpdater::ended, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    // The receiving end of the "stop" that a second start sends.
    QObject::connect(&instance, &SingleInstance::messageReceived, &updater, &DriftvaleUpdater::terminate);
    updater.update();
    return app.exec();
}
