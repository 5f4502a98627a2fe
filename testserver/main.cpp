/*
 * Runs the test server from start to stop signal: options, logging, signal mask, server, then a
 * wait in sigwait. It exits with 2 for bad options, 1 when the server cannot start and 0
 * otherwise.
 */
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "lib/log/logger.h"
#include "testserver/server-options.h"
#include "testserver/test-server.h"

int main(int argc, char* argv[])
{
    ServerOptions options;
    std::string error;
    if (ParseServerOptions(argc, argv, options, error) != 0) {
        std::fprintf(stderr, "driftvale-testserver: %s\n%s", error.c_str(), ServerUsage());
        return 2;
    }
    if (options.help) {
        std::fputs(ServerUsage(), stdout);
        return 0;
    }
    Logger::Initialize(Logger::STDERR_LOGGER, ustring(), ustring(options.log_levels), 0);

    // Blocked before any thread starts, so that only sigwait below takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    TestServer server(options.settings);
    if (server.Start(error) != 0) {
        std::fprintf(stderr, "driftvale-testserver: %s\n", error.c_str());
        return 1;
    }
    std::printf("driftvale-testserver listening on %s:%d\n", options.settings.bind_address.c_str(),
                server.port());
    // Output to a pipe is buffered and main is about to block in sigwait, so without this a
    // waiting parent would not see the line.
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop, &signal);
    server.Stop();
    return 0;
}
