/*
 * Lets SIGTERM end the program through Qt's normal quit instead of killing it outright. The socket
 * pair is static, as a signal handler has no object to reach it by. The QCoreApplication must
 * exist before the constructor connects to it, and handleSigTerm runs once the event loop sees the
 * byte.
 */
#include "ui-client/ui-client2/startup/signal-handler.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include "lib/log/logger.h"
#include "ui-client/ui-client2/startup/startup-internal.h"

namespace {
}

int SignalHandler::sigtermFd[2] = {-1, -1};

SignalHandler::SignalHandler(QObject*) : QObject(nullptr)
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sigtermFd) != 0) {
        LOG_ERROR(kComponent, "Couldn't create TERM socketpair");
        // -1 tells termSignalHandler that there is nothing to write to.
        sigtermFd[0] = sigtermFd[1] = -1;
        return;
    }
    snTerm = std::make_unique<QSocketNotifier>(sigtermFd[1], QSocketNotifier::Read);
    connect(snTerm.get(), &QSocketNotifier::activated, this, &SignalHandler::handleSigTerm);
    connect(this, &SignalHandler::EmitSigterm, QCoreApplication::instance(), &QCoreApplication::quit);
}

SignalHandler::~SignalHandler()
{
    LOG_INFO(kComponent, "SignalHandler destructor start");
    snTerm.reset();
    LOG_INFO(kComponent, "SignalHandler destructor OK");
}

int SignalHandler::setup_unix_signal_handlers()
{
    struct sigaction term {};
    term.sa_handler = SignalHandler::termSignalHandler;
    // Calls that can be restarted, such as a blocking read, resume after the signal instead of
    // failing with EINTR.
    term.sa_flags = SA_RESTART;
    if (sigemptyset(&term.sa_mask) != 0 || sigaction(SIGTERM, &term, nullptr) != 0) {
        LOG_ERROR(kComponent, "Install signal handler failed");
        return -1;
    }
    return 0;
}

void SignalHandler::termSignalHandler(int)
{
    // Only async-signal-safe work here: the main thread logs the signal.
    const char one = 1;
    if (sigtermFd[0] >= 0) {
        [[maybe_unused]] const ssize_t written = write(sigtermFd[0], &one, 1);
    }
}

void SignalHandler::handleSigTerm()
{
    // One byte is read per run; that of a second SIGTERM stays in the socket and wakes the
    // notifier again once enabled.
    snTerm->setEnabled(false);
    char one = 0;
    if (read(sigtermFd[1], &one, 1) == 1)
        LOG_INFO(kComponent, "Catch signal: %d", SIGTERM);
    LOG_INFO(kComponent, "emit signal");
    emit EmitSigterm();
    snTerm->setEnabled(true);
}
