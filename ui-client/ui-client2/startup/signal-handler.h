#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

// Carries SIGTERM from the signal handler to the main thread through a
// socket pair: the handler writes one byte, the main thread reads it and
// emits EmitSigterm(), which quits the application.
class SignalHandler : public QObject {
    Q_OBJECT

public:
    // client_manager gives no parent (the manager outlives the handler).
    explicit SignalHandler(QObject* client_manager);
    ~SignalHandler() override;

    // Installs termSignalHandler for SIGTERM: 0, or -1 after an ERROR.
    static int setup_unix_signal_handlers();
    static void termSignalHandler(int sig);

signals:
    void EmitSigterm();

public slots:
    void handleSigTerm();

private:
    // [0] is written by the signal handler, [1] watched; open until exit.
    static int sigtermFd[2];
    std::unique_ptr<QSocketNotifier> snTerm;
};
