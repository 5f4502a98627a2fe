#include "ui-client/launcher/launcher.h"

#include <clocale>
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTranslator>

#include "lib/fs/fs.h"
#include "lib/log/logger.h"
#include "libcommon/quil-locale.h"
#include "ui-client/launcher/launcher-internal.h"
#include "ui-client/launcher/notify-adapter.h"
#include "ui-client/launcher/service.h"
#include "ui-client/ui-client2/startup/single-instance.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

constexpr int kLogRotation = 50;

// The log in ~/.Driftvale/log at the levels of <root>/log/launcher.debug;
// without its folder the run goes on unlogged.
void StartLogging()
{
    const ustring folder = Service::GetUserDriftvaleInstallPath() + "/log";
    if (FSMKDir(folder, true) != 0)
        return;
    Logger::Initialize(Logger::FILE_LOGGER, folder + "/launcher.log",
                       Service::GetRootDriftvaleInstallPath() + "/log/launcher.debug", kLogRotation);
}

} // namespace

Launcher::Launcher()
    : m_worker(std::make_unique<Worker>()), m_progress(std::make_unique<ProcessingProgressDialog>())
{
    connect(this, &Launcher::sigStart, m_worker.get(), &Worker::HandleServicce);
    connect(m_worker.get(), &Worker::sigShowMsg, this, &Launcher::ShowMsgBox);
    connect(m_worker.get(), &Worker::sigServiceDone, this, &Launcher::LaunchDone);
    connect(m_worker.get(), &Worker::sigUpdateProgress, this, &Launcher::UpdateProgress);
    connect(m_worker.get(), &Worker::sigSetLabelText, this, &Launcher::SetLabelText);
    connect(Notify_Adapter::GetInstance(), &Notify_Adapter::sigUpdateProgress, this,
            &Launcher::UpdateProgress);
    connect(Notify_Adapter::GetInstance(), &Notify_Adapter::sigUpdateDialogText, this,
            &Launcher::SetLabelText);
}

Launcher::~Launcher() = default;

void Launcher::Run()
{
    m_worker->StartThread();
}

void Launcher::Start()
{
    emit sigStart();
}

void Launcher::UpdateProgress(int total, int steps)
{
    m_progress->setValue(steps * 100 / total);
}

void Launcher::SetLabelText(QString text)
{
    m_progress->setLabelText(text);
}

void Launcher::ShowMsgBox()
{
    m_progress->show();
}

void Launcher::LaunchDone()
{
    m_progress->setValue(100);
    m_progress->hide();
    m_worker->QuitThread();
    m_worker->JoinThread();
    QCoreApplication::quit();
}

int LauncherMain(int argc, char** argv)
{
    setlocale(LC_ALL, "");
    // The program's own file, not argv[0]: started through PATH or a
    // relative path it still loads the plug-ins of its own install tree.
    const QString program = QFile::symLinkTarget("/proc/self/exe");
    const QString plugins = QDir::cleanPath(QFileInfo(program).path() + "/../lib/plugins");
    QCoreApplication::setLibraryPaths({plugins});
    std::printf("lib path = '%s'\n", plugins.toUtf8().constData());
    std::fflush(stdout);

    QApplication app(argc, argv);
    StartLogging();
    // Beside the desktop client's, in the user root's private folder. One
    // that cannot be had is no other launcher: the run goes on.
    SingleInstance instance("launcher", program, Q(Service::GetUserDriftvaleInstallPath() + "/data/tmp"));
    if (instance.isRunning()) {
        LOG_DEBUG(kLauncherLog, "app has already launched, return");
        return 0;
    }
    QTranslator translator;
    QuilLocale::installCatalogue(translator, QuilLocale::getDefaultLanguage());
    StrTable::InitStrTable();

    auto launcher = std::make_unique<Launcher>();
    launcher->Run();
    launcher->Start();
    const int result = app.exec();
    launcher.reset();
    return result;
}
