#pragma once

#include <memory>

#include <QObject>
#include <QString>

#include "ui-client/launcher/progress-dialog.h"
#include "ui-client/launcher/worker.h"

// The GUI thread's side of the launcher: the progress dialog and the
// worker in its handler thread, wired by queued signals. Run() starts the
// thread, Start() the service; LaunchDone() ends the application.
class Launcher : public QObject {
    Q_OBJECT

public:
    Launcher();
    ~Launcher() override;

    void Run();
    void Start();

    const ProcessingProgressDialog& dialog() const { return *m_progress; }

signals:
    void sigStart();

public slots:
    void LaunchDone();
    void UpdateProgress(int total, int steps);
    void SetLabelText(QString text);
    void ShowMsgBox();

private:
    std::unique_ptr<Worker> m_worker;
    std::unique_ptr<ProcessingProgressDialog> m_progress;
};

// The program: plug-ins from <root>/lib/plugins (the root found from
// /proc/self/exe), one instance per program path and user, the log in
// ~/.Driftvale/log, the translation, then the Launcher's event loop.
int LauncherMain(int argc, char** argv);
