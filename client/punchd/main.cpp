// driftvale-connect: serves servers behind NAT as local TCP ports, one
// hole-punched relay session per server, on the desktop client's requests.

#include <curl/curl.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>

#include "client/punchd/connect-conf.h"
#include "client/punchd/control-loop.h"
#include "client/punchd/owned-file.h"
#include "client/punchd/punch-daemon.h"
#include "client/punchd/punchd-log.h"
#include "include/curl-global.h"
#include "lib/ipc/ipc-listener.h"
#include "lib/ipc/peer-check.h"
#include "libquilcat/lib/argparse/argument-parser.h"
#include "libquilpunch/udt.h"

using DriftvaleApplication::Argument;
using DriftvaleApplication::ArgumentDef;
using DriftvaleApplication::ArgumentParser;

namespace {

// Shared between the signal handler and ServeControl, which gets it by reference. volatile
// sig_atomic_t is the type that a handler may set while the interrupted code is reading it.
volatile sig_atomic_t running = 1;

constexpr int kFirstPort = 1025;
constexpr int kLogCopies = 50;

// Does no more than set the flag, since logging, locking or allocating is not allowed in a
// handler. The clean-up happens in main once ServeControl has seen the 0.
void signal_handler(int)
{
    running = 0;
}

// Registers each option as required, with the same string as long name and name. FirstValues looks
// the options up by these strings, so a renamed option must change in both places.
void InitArgParser(ArgumentParser& parser)
{
    static const char* const kOptions[][2] = {
        {"log_folder", "The path of the log folder"},
        {"info_folder", "The folder to write the pid file and the port file"},
        {"log_level", "The log level file"},
    };
    for (const auto& option : kOptions) {
        ArgumentDef def;
        def.setLongName(option[0]);
        def.setName(option[0]);
        def.setRequired(true);
        def.setDescription(option[1]);
        parser.addArgumentDef(def);
    }
}

// The first value of each option; the reason in error for an option given
// without one.
void FirstValues(const Argument& args, std::string& log_folder, std::string& info_folder,
                 std::string& log_level, std::string& error)
{
    // Parallel arrays: entry i of names is stored through entry i of targets, and the loop bound
    // must match their length. The first option without a value ends the loop, so the later
    // targets stay empty.
    std::string* const targets[] = {&log_folder, &info_folder, &log_level};
    const char* const names[] = {"log_folder", "info_folder", "log_level"};
    for (int i = 0; i < 3; ++i) {
        const auto& values = args.getOptional(names[i]);
        if (values.empty()) {
            error = std::string("Argument '") + names[i] + "': Missing value";
            return;
        }
        *targets[i] = values.front();
    }
}

// Called through the daemon's factory on its control thread, once a Connect has passed its checks.
// The punch budget read at start-up becomes the session's prestart time-out, in milliseconds.
std::unique_ptr<PunchTask> MakeTask(const ConnectConf& conf, const std::string& serverId,
                                    const std::string& bhExternalIp, int udpPunchPort)
{
    LibPunch::RELAYDAEMON_CONFIG config;
    config.prestartMsTimeout = conf.punch_budget_ms;
    // Any account can reach a loopback port: only our own user's programs
    // are relayed to the server.
    config.acceptFilter = [](int fd) { return PeerCheck::RequireSameUser(fd) == 0; };
    return std::make_unique<PunchTask>(serverId, bhExternalIp, udpPunchPort, conf.lookup_url,
                                       std::move(config));
}

} // namespace

int main(int argc, char** argv)
{
    ArgumentParser parser;
    parser.setProgramName("driftvale-connect");
    InitArgParser(parser);
    Argument args;
    std::string log_folder;
    std::string info_folder;
    std::string log_level;
    std::string error;
    if (parser.parse(argc, argv, args) != 0)
        error = parser.getLastErrorMessage();
    else
        FirstValues(args, log_folder, info_folder, log_level, error);
    if (!error.empty()) {
        std::cerr << "Argument error. (reason: " << error << ")" << std::endl;
        parser.printHelp(std::cout);
        return -1;
    }

    // Failures up to here go to std::cerr because the log file is not open yet; from here on they
    // are logged.
    if (Logger::Initialize(Logger::FILE_LOGGER, log_folder + "/driftvale-connect.log", log_level,
                           kLogCopies) != 0) {
        std::cerr << "Punchd: failed in Logger::Initialize" << std::endl;
        return -1;
    }
    PUNCHD_LOG(Logger::L_DEBUG, "[DEBUG] main(%d): PunchDaemon starts\n");
    // Installed before the pid and port files are written, so that one of these signals leads
    // through the clean-up below instead of ending the process with the files left behind.
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        signal(sig, signal_handler);
    // A write to a connection that the peer has closed then fails with EPIPE instead of killing
    // the whole process and every session in it.
    signal(SIGPIPE, SIG_IGN);
    // The library set-up comes before daemon.run starts the first thread that can lead to a
    // session.
    InitCurlGlobal();
    LibPunch::Udt::Startup();

    // A pid file that cannot be written is logged and the daemon goes on without it; Remove then
    // does nothing.
    OwnedFile pid_file(info_folder + "/driftvale-connect.pid", std::to_string(getpid()) + "\n");
    if (pid_file.Write() != 0)
        PUNCHD_LOG(Logger::L_ERR, "[ERROR] main(%d): failed to create pid file at '%s'\n",
                   pid_file.Path().c_str());

    const ConnectConf conf = ReadConnectConf(info_folder);
    // The lambda refers to conf and runs on the control thread. conf is declared before daemon and
    // so outlives it.
    PunchDaemon daemon([&](const std::string& serverId, const std::string& bhExternalIp, int udpPunchPort) {
        return MakeTask(conf, serverId, bhExternalIp, udpPunchPort);
    });
    int status = 0;
    if (daemon.run() != 0) {
        // Nobody would answer a request or the stop at the end.
        status = -1;
    } else {
        IPCListener listener;
        const int port = listener.prepare(kFirstPort);
        if (port < 0) {
            PUNCHD_LOG(Logger::L_ERR, "[ERROR] main(%d): Failed to listen on local port\n");
        } else {
            // Written only once prepare has returned the port, so a reader never finds a number
            // that is not yet being listened on. For port 1025 the content is "1025" and a line
            // break.
            OwnedFile port_file(info_folder + "/data/config/driftvale-connect.port",
                                std::to_string(port) + "\n");
            if (port_file.Write() != 0)
                PUNCHD_LOG(Logger::L_ERR, "[ERROR] main(%d): failed to create port file at '%s'\n",
                           port_file.Path().c_str());
            PUNCHD_LOG(Logger::L_NOTICE, "[NOTE] main(%d): daemon is listening on local port %d\n", port);
            ServeControl(listener, daemon, running);
            // Withdrawn before the listener closes, so that the file does not go on naming a
            // closed port.
            port_file.Remove();
            listener.close();
        }
        // Ends and joins the control thread. StopTasks below walks the task map without a lock and
        // relies on this.
        daemon.kill();
    }
    // Sessions use libcurl and UDT until they end: both are cleaned up only
    // after every task has stopped.
    daemon.StopTasks();
    pid_file.Remove();
    LibPunch::Udt::Cleanup();
    curl_global_cleanup();
    PUNCHD_LOG(Logger::L_INFO, "[INFO] main(%d): PunchDaemon ends\n");
    // Comes after the last log line. The OwnedFile destructor still to run does not log, and finds
    // its file already given up.
    Logger::Destroy();
    return status;
}
