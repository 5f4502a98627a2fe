// driftvale-testclient: plays the desktop client towards driftvale-daemon
// for scripts and the demo, and runs its search for servers on the local
// network (see README.md).

#include <getopt.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lib/log/logger.h"
#include "testclient/call-verb.h"
#include "testclient/find-verb.h"
#include "testclient/lan-search.h"
#include "testclient/link-verb.h"
#include "testclient/long-options.h"
#include "testclient/number-option.h"
#include "testclient/request-verb.h"
#include "testclient/status-report.h"
#include "testclient/test-client.h"

namespace {

// Written by the signal handler and read in the Watch callback; volatile sig_atomic_t is a type
// that a handler may write.
volatile std::sig_atomic_t g_stop = 0;

// Only sets the flag, so that main can still stop the daemon in order and report its exit status.
void OnStopSignal(int)
{
    g_stop = 1;
}

const char kUsage[] =
    "usage: driftvale-testclient request NAME ... (see driftvale-testclient request)\n"
    "       driftvale-testclient link ... (see driftvale-testclient link)\n"
    "       driftvale-testclient find INPUT ... (see driftvale-testclient find)\n"
    "       driftvale-testclient --server-port N --token-file FILE --sync-folder DIR\n"
    "                            [--server-ip ADDR] [--plain] [--pin SIGNATURE]\n"
    "                            [--home DIR] [--daemon PATH] [--ui-port N] [--workers N]\n"
    "                            [--connection-id N] [--session-id N] [--view-id N]\n"
    "                            [--remote-path PATH] [--for SECONDS] [--settle SECONDS]\n"
    "                            [--timeout SECONDS] [--sync-mode 0|1]\n"
    "                            [--log-level error|warning|notice|info|debug]\n"
    "       driftvale-testclient lan-search [--for SECONDS] [--period SECONDS]\n"
    "                            [--listen ADDR] [--to ADDR] [--port N] [--config-root DIR]\n";

// The two times are in seconds and become milliseconds when they are handed to Watch. A settle_s
// of 0 means that settling is not required for a good exit status.
struct Options {
    TestClientSettings client;
    SessionSettings session;
    std::string token_file;
    std::string log_level;
    int for_s = 0;
    int settle_s = 0;
};

// Matches the exact lower-case name. On false, out is left as it was.
bool ParseLevel(const std::string& name, Logger::Level& out)
{
    const struct {
        const char* name;
        Logger::Level level;
    } levels[] = {
        {"error", Logger::L_ERR}, {"warning", Logger::L_WARNING}, {"notice", Logger::L_NOTICE},
        {"info", Logger::L_INFO}, {"debug", Logger::L_DEBUG},
    };
    for (const auto& l : levels) {
        if (name == l.name) {
            out = l.level;
            return true;
        }
    }
    return false;
}

// 0, or 2 with the reason on standard error.
int Parse(int argc, char* argv[], Options& o)
{
    // 0 stands for "not given", since the option accepts only 1 to 65535.
    long server_port = 0;
    // NumberOption writes a long, so each number passes through a local one. Those with a default
    // in the settings start from it, which keeps that default when the option is absent.
    long ui_port = o.client.first_ui_port;
    long workers = o.client.worker_count;
    long connection = 1;
    long session = 1;
    long view = 1;
    long timeout = o.client.timeout_s;
    long for_s = 0;
    long settle_s = 0;
    // -1: "add_session" carries no "sync_mode".
    long sync_mode = -1;
    // Set before the options are read, so that --daemon can replace it.
    o.client.daemon_path = DV_DEFAULT_DAEMON_PATH;
    bool plain = false;
    const std::vector<TextOption> texts = {
        {"server-ip", &o.client.server_ip},
        {"token-file", &o.token_file},
        {"sync-folder", &o.session.sync_folder},
        {"pin", &o.client.pin},
        {"home", &o.client.home},
        {"daemon", &o.client.daemon_path},
        {"remote-path", &o.session.remote_path},
        {"log-level", &o.log_level},
    };
    // The ranges also protect the narrowing casts further down: the largest value cast to int is
    // 86400, and workers stops at 64. The ids keep the full positive range of long and are cast to
    // uint64_t.
    const std::vector<NumberOption> numbers = {
        {"server-port", &server_port, 1, 65535},
        {"ui-port", &ui_port, 1024, 65534},
        {"workers", &workers, 0, 64},
        {"connection-id", &connection, 1, LONG_MAX},
        {"session-id", &session, 1, LONG_MAX},
        {"view-id", &view, 0, LONG_MAX},
        {"timeout", &timeout, 1, 3600},
        {"for", &for_s, 0, 86400},
        {"settle", &settle_s, 0, 86400},
        {"sync-mode", &sync_mode, 0, 1},
    };
    if (ParseLongOptions(argc, argv, 1, texts, numbers, {{"plain", &plain}}, kUsage) != 0)
        return 2;
    if (plain)
        o.client.use_ssl = false;
    // These three have no usable default, so leaving one out is a usage error.
    if (server_port == 0 || o.token_file.empty() || o.session.sync_folder.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!o.log_level.empty() && !ParseLevel(o.log_level, o.client.log_level)) {
        std::fprintf(
            stderr,
            "driftvale-testclient: --log-level wants error, warning, notice, info or debug, not \"%s\"\n",
            o.log_level.c_str());
        return 2;
    }
    o.client.server_port = static_cast<int>(server_port);
    o.client.first_ui_port = static_cast<int>(ui_port);
    o.client.worker_count = static_cast<unsigned>(workers);
    o.client.connection_id = static_cast<uint64_t>(connection);
    o.client.timeout_s = static_cast<int>(timeout);
    o.session.session_id = static_cast<uint64_t>(session);
    o.session.view_id = static_cast<uint64_t>(view);
    o.for_s = static_cast<int>(for_s);
    o.settle_s = static_cast<int>(settle_s);
    // 0 becomes false and 1 becomes true; at -1 the member is not touched.
    if (sync_mode >= 0)
        o.session.sync_mode = sync_mode == 1;
    return 0;
}

// The token's first line; a token never goes on a command line, where
// every user can read it.
int ReadToken(const std::string& path, std::string& token)
{
    std::ifstream in(path);
    // An unreadable file, an empty file and an empty first line all end in the same message.
    if (!in || !std::getline(in, token) || token.empty()) {
        std::fprintf(stderr, "driftvale-testclient: no session token in %s\n", path.c_str());
        return -1;
    }
    return 0;
}

// Prints progress lines stamped with the seconds since the object was made. The steady clock keeps
// the stamps from jumping when the system time is changed.
class Printer {
public:
    void Line(const std::string& text) const
    {
        // Taken once per call, so all lines of one text carry the same stamp.
        const long s = static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_start)
                .count());
        // Each line of the text gets its own stamp. "a\nb" prints two lines, "a\n" prints one
        // because begin is then already at the end, and an empty text prints none.
        size_t begin = 0;
        while (begin < text.size()) {
            size_t end = text.find('\n', begin);
            if (end == std::string::npos)
                end = text.size();
            std::printf("[%4lds] %s\n", s, text.substr(begin, end - begin).c_str());
            begin = end + 1;
        }
        // Standard output is buffered in blocks when it goes to a pipe or a file; the flush lets a
        // script see each line as it happens.
        std::fflush(stdout);
    }

private:
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

int Fail(const Printer& out, const std::string& step, const std::string& error)
{
    out.Line(step + " failed: " + error);
    return 1;
}

// The "lan-search" verb: the set-up wizard's search, each answer printed.
int LanSearchMain(int argc, char* argv[])
{
    // The defaults come from the settings struct and pass through long locals, because ParseNumber
    // stores a long.
    LanSearchSettings settings;
    long limit = settings.limit_s;
    long period = settings.period_s;
    long port = settings.port;
    const struct option longs[] = {
        {"for", required_argument, nullptr, 'f'},
        {"period", required_argument, nullptr, 'p'},
        {"listen", required_argument, nullptr, 'l'},
        {"to", required_argument, nullptr, 't'},
        {"port", required_argument, nullptr, 'n'},
        {"config-root", required_argument, nullptr, 'c'},
        {nullptr, 0, nullptr, 0},
    };
    // No other parser has run before this one, so optind still has its initial 1, which skips the
    // verb in argv[0].
    for (int c = 0; (c = getopt_long(argc, argv, "", longs, nullptr)) != -1;) {
        // Checks first and stores after: the numbers are parsed here, the three text options only
        // pass, and anything else, such as the '?' of an unknown option, comes out false.
        const bool ok = c == 'f'   ? ParseNumber(optarg, 1, 86400, limit)
                        : c == 'p' ? ParseNumber(optarg, -1, 86400, period)
                        : c == 'n' ? ParseNumber(optarg, 1, 65535, port)
                                   : c == 'l' || c == 't' || c == 'c';
        if (!ok) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        if (c == 'l')
            settings.listen_ip = optarg;
        else if (c == 't')
            settings.destination_ip = optarg;
        else if (c == 'c')
            settings.config_root = optarg;
    }
    if (optind != argc) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    settings.limit_s = static_cast<int>(limit);
    settings.period_s = static_cast<int>(period);
    settings.port = static_cast<int>(port);

    const Printer out;
    out.Line("lan search: " + std::to_string(settings.limit_s) + " s on " + settings.listen_ip + ":" +
             std::to_string(settings.port) + ", queries to " + settings.destination_ip + " every " +
             std::to_string(settings.period_s) + " s");
    int answers = 0;
    // The callback runs on this thread before LanSearch returns, so it can use the locals by
    // reference and the count needs no lock.
    const int result = LanSearch(settings, [&](const NASINFO& server) {
        ++answers;
        out.Line("server " + DescribeServer(server));
    });
    if (result != 0)
        return Fail(out, "lan search", "no usable interface, or the query could not be sent");
    out.Line(std::to_string(answers) + (answers == 1 ? " answer" : " answers"));
    return 0;
}

} // namespace

// A verb as the first argument gets the arguments shifted by one, so that it sees its own name as
// argv[0]. Without one, this logs in to the server, starts the daemon, links it, adds one session
// and watches until it settles, time runs out, a signal comes or the daemon fails. The exit status
// is 2 for bad options or a missing token, 1 for a failed step or run, else 0.
int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "request") == 0)
        return RunRequestVerb(argc - 1, argv + 1);
    if (argc > 1 && std::strcmp(argv[1], "call") == 0)
        return RunCallVerb(argc - 1, argv + 1);
    if (argc > 1 && std::strcmp(argv[1], "link") == 0)
        return RunLinkVerb(argc - 1, argv + 1);
    if (argc > 1 && std::strcmp(argv[1], "find") == 0)
        return RunFindVerb(argc - 1, argv + 1);
    if (argc > 1 && std::strcmp(argv[1], "lan-search") == 0)
        return LanSearchMain(argc - 1, argv + 1);
    Options o;
    if (Parse(argc, argv, o) != 0)
        return 2;
    // Comes before the home folder is made, so a missing token leaves nothing on disk.
    if (ReadToken(o.token_file, o.client.token) != 0)
        return 2;
    const Printer out;
    std::string made_home;
    if (o.client.home.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // An empty TMPDIR is treated like an unset one; otherwise the folder would land in the
        // file system's root.
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/driftvale-testclient.XXXXXX";
        // mkdtemp replaces the X characters in place, which is why it gets the string's own buffer
        // and why pattern is the real path afterwards. The folder is made with mode 0700.
        if (mkdtemp(pattern.data()) == nullptr)
            return Fail(out, "home", pattern + ": " + strerror(errno));
        o.client.home = pattern;
    } else if (mkdir(o.client.home.c_str(), 0700) != 0 && errno != EEXIST) {
        return Fail(out, "home", o.client.home + ": " + strerror(errno));
    }
    out.Line("home " + o.client.home + " (client.conf, daemon.log, testclient.log, databases)");
    // The libraries' own warnings (such as the missing reply to "stop") go
    // beside the daemon's log, not between the progress lines.
    Logger::Initialize(Logger::FILE_LOGGER, ustring(o.client.home + "/testclient.log"), ustring(), 50);

    // The empty braces leave SA_RESTART off, so a blocking system call can return early with EINTR
    // when a signal comes. A signal during the steps before Watch only sets the flag, which is
    // first looked at in the Watch callback.
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);

    TestClient client(o.client);
    std::string error;
    // The order of the steps is fixed, and what is printed follows it: the server version and the
    // signature are read after Login, the ports after Start.
    if (client.Login(error) != 0)
        return Fail(out, "login", error);
    out.Line("server build " + std::to_string(client.server_version().build) +
             (o.client.use_ssl ? ", certificate signature " + client.signature() : ", plain"));
    if (client.Start(error) != 0)
        return Fail(out, "start", error);
    out.Line("notices on port " + std::to_string(client.ui_port()) + ", daemon on port " +
             std::to_string(client.daemon_port()));
    if (client.Link(error) != 0)
        return Fail(out, "link", error);
    if (client.AddSession(o.session, error) != 0)
        return Fail(out, "add_session", error);
    out.Line("session " + std::to_string(o.session.session_id) + ": " + o.session.sync_folder + " resumed");

    // The settle time goes first, then the total time. Even the largest option value fits an int
    // here: 86400 s is 86,400,000 ms. The callback prints the notices before the status and
    // returns false once a signal has set the flag.
    const int watched = client.Watch(o.settle_s * 1000, o.for_s * 1000,
                                     [&](const PObject& status, const std::vector<PObject>& notices) {
                                         for (const PObject& notice : notices)
                                             out.Line(DescribeNotice(notice));
                                         out.Line(DescribeStatus(status));
                                         return g_stop == 0;
                                     });
    // The last text covers every other code, including the -ECHILD that the exit status below
    // checks for.
    const char* why = watched == 0            ? "settled"
                      : watched == -ETIMEDOUT ? "time is up"
                      : watched == -ECANCELED ? "signal"
                                              : "the daemon stopped answering";
    out.Line(std::string("stopping: ") + why);
    // Called however the watch ended, so the daemon is stopped after a time-out or a signal too.
    const int status = client.Stop();
    // Prints notices that no callback has handed over, such as those that came in during the stop.
    for (const PObject& notice : client.TakeNotices())
        out.Line(DescribeNotice(notice));
    out.Line("daemon exit status " + std::to_string(status));
    // A time-out counts as failure only when settling was asked for. With --settle 5 a watch that
    // ends in -ETIMEDOUT gives 1; without --settle the same end gives 0, provided the daemon's own
    // exit status is 0.
    const bool settle_missed = o.settle_s > 0 && watched != 0;
    return status == 0 && watched != -ECHILD && !settle_missed ? 0 : 1;
}
