/*
 * Works out how to reach the server and keeps the process-wide settings that this search uses.
 * ProtoProxyConnectTest tries the given proxy and then none; each try is a ProCommonTestConnect,
 * which sets up a ConnectionFinder from the shared settings and the port file, then copies what it
 * found into the caller's ConnectionInfo and TunnelInfo. GetSysProxyInfo stands apart and asks a
 * script for the system's proxy. The setters affect only calls made after them, so they belong
 * before the first search.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include "include/mutex.h"
#include "lib/autoconn/auto-connect-result.h"
#include "lib/autoconn/connection-finder.h"
#include "lib/log/logger.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/server-calls/server-calls-internal.h"

namespace {

constexpr int kDefaultScriptTimeoutMs = 30000;
// Nothing the script prints past this many bytes can still be the line.
constexpr int kMaxProxyLine = 4096;
constexpr size_t kMaxPortLine = 64;

// Guards the three strings below. GetInstallRoot takes it, so code that holds it must not call
// GetInstallRoot or anything built on it.
Mutex g_settings_mutex;
std::string g_root GUARDED_BY(g_settings_mutex);
std::string g_lookup_endpoint GUARDED_BY(g_settings_mutex);
std::string g_lookup_ca_file GUARDED_BY(g_settings_mutex);
// Read without the mutex, hence atomic.
std::atomic<int> g_script_timeout_ms{kDefaultScriptTimeoutMs};

// The program runs from ROOT/Driftvale.app/bin.
std::string RootOfProgram()
{
    char buf[PATH_MAX] = {};
    // readlink adds no terminating zero, so the text is built from the returned length. A failure
    // gives an empty path, and the result is then empty too.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    // Cuts the program name, "bin" and "Driftvale.app": "/r/Driftvale.app/bin/x" ends as "/r". A
    // path with too few slashes becomes empty.
    for (int up = 0; up < 3; ++up) {
        const size_t slash = path.rfind('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    return path;
}

// A line from a file or a program, fit for one log line.
std::string Escaped(const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so a literal "\x0a" in the text cannot be mistaken for
        // an escaped line feed. The unsigned copy keeps bytes from 0x80 up from giving a negative
        // index into kHex.
        if (u >= 0x20 && u < 0x7f && c != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xf];
        }
    }
    return out;
}

// A port 1 to 65535 written in decimal, the whole text.
bool ParsePort(const std::string& text, int& port)
{
    // Five digits at most keep std::stoi from overflowing; the range test then turns down values
    // such as 70000. In that case port has already been written, so callers use it only when the
    // result is true.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

const char* ModeText(AutoConnectResult::ConnectMethod method)
{
    if (AutoConnectResult::IsLANConnect(method)) {
        return "LAN";
    }
    if (AutoConnectResult::IsWANConnect(method)) {
        return "WAN";
    }
    if (AutoConnectResult::IsHopwire(method)) {
        return "Hopwire";
    }
    return "DirectConnect";
}

void LogPhase(const char* what, int result, const ProxyInfo& proxy)
{
    LOG_DEBUG(kLog, "Proxy test connect %s: %d (proxy %s:%u, user '%s', use_proxy %d, use_sys_proxy %d)\n",
              what, result, proxy.proxy_ip.c_str(), static_cast<unsigned>(proxy.proxy_port),
              proxy.user_name.c_str(), proxy.use_proxy ? 1 : 0, proxy.use_sys_proxy ? 1 : 0);
}

// The first line the script prints, without its line end: empty when it
// printed none or did not end in time.
std::string RunProxyScript(const std::string& script, int timeout_ms)
{
    QProcess process;
    // Only its first output line counts: what it says on stderr is dropped
    // unread, however much.
    process.setStandardErrorFile(QProcess::nullDevice());
    // Going through env clears the client's library path for the script. A missing script makes
    // env itself end with a message on stderr, which reads as no output.
    process.start("env", QStringList{"LD_LIBRARY_PATH=", QString::fromStdString(script)});
    QElapsedTimer clock;
    clock.start();
    QByteArray line;
    bool have_line = false;
    while (!have_line && process.state() != QProcess::NotRunning) {
        // timeout_ms is one budget for the whole run. Each wait gets only what is left, so a
        // script that prints a byte at a time cannot stretch it.
        const qint64 left = timeout_ms - clock.elapsed();
        if (left <= 0) {
            break;
        }
        process.waitForReadyRead(static_cast<int>(left));
        line += process.read(kMaxProxyLine);
        have_line = line.contains('\n') || line.size() >= kMaxProxyLine;
    }
    // The process can end with output still buffered, for instance a last line without a line
    // feed; that is picked up here.
    if (!have_line) {
        line += process.readAllStandardOutput().left(kMaxProxyLine);
    }
    // The rest of its output is not read.
    process.closeReadChannel(QProcess::StandardOutput);
    // The rest of the budget goes to waiting for the exit. A script that printed its line but
    // keeps running is killed and its line dropped. The clamp to 0 matters because waitForFinished
    // takes -1 as no time limit.
    const qint64 left = timeout_ms - clock.elapsed();
    if (process.state() != QProcess::NotRunning &&
        !process.waitForFinished(static_cast<int>(std::max<qint64>(left, 0)))) {
        LOG_WARNING(kLog, "proxy script still running after %d ms, killed\n", timeout_ms);
        process.kill();
        // Lets the killed process be reaped before the QProcess goes out of scope.
        process.waitForFinished();
        return "";
    }
    const int nl = line.indexOf('\n');
    std::string first = (nl < 0 ? line : line.left(nl)).toStdString();
    if (!first.empty() && first.back() == '\r') {
        first.pop_back();
    }
    return first;
}

} // namespace

std::string GetInstallRoot()
{
    const MutexLock lock(g_settings_mutex);
    // Worked out once, on first use. Setting an empty root makes the next call derive it from the
    // program again.
    if (g_root.empty()) {
        g_root = RootOfProgram();
    }
    return g_root;
}

void SetInstallRoot(const std::string& root)
{
    const MutexLock lock(g_settings_mutex);
    g_root = root;
}

void SetLookupService(const std::string& endpoint, const std::string& ca_file)
{
    // Both values change under one lock, so SetUpConnectionFinder cannot pair a new endpoint with
    // an old CA file.
    const MutexLock lock(g_settings_mutex);
    g_lookup_endpoint = endpoint;
    g_lookup_ca_file = ca_file;
}

void SetSysProxyScriptTimeout(int milliseconds)
{
    g_script_timeout_ms = milliseconds;
}

int GetPunchdPort()
{
    const std::string path = GetInstallRoot() + "/data/config/driftvale-connect.port";
    struct stat st {};
    // Only a missing file gets its own message here; other stat errors go on to the open below,
    // which reports them.
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        LOG_ERROR(kLog, "Punchd port file not found\n");
        return -1;
    }
    std::ifstream file(path);
    if (!file) {
        LOG_ERROR(kLog, "Open port file failed\n");
        return -1;
    }
    // A port takes a few bytes; whatever the file holds, no more is read.
    char head[kMaxPortLine] = {};
    file.read(head, sizeof head);
    // A short file makes read fail, yet gcount still tells how many bytes arrived. Without a line
    // feed the whole text counts as the line.
    std::string line(head, static_cast<size_t>(file.gcount()));
    line = line.substr(0, line.find('\n'));
    int port = 0;
    if (!ParsePort(line, port)) {
        LOG_ERROR(kLog, "Invalid port file content: '%s'\n", Escaped(line).c_str());
        return -1;
    }
    return port;
}

void SetUpConnectionFinder(ConnectionFinder& finder)
{
    // Must come before the lock, since GetPunchdPort takes the same mutex through GetInstallRoot.
    // It may give -1, which is passed on as it is.
    finder.SetPunchdPort(GetPunchdPort());
    const MutexLock lock(g_settings_mutex);
    // With no endpoint set, the finder keeps its own.
    if (!g_lookup_endpoint.empty()) {
        finder.SetLookupEndpoint(g_lookup_endpoint);
    }
    finder.SetLookupCAFile(g_lookup_ca_file);
}

int ProCommonTestConnect(ConnectionInfo* conn, const ProxyInfo& proxy, TunnelInfo* tunnel, VersionInfo*,
                         int* abort_flag)
{
    // The lookup keeps the finder's HTTPS with verification: the addresses
    // it names are where the credentials go next.
    ConnectionFinder finder;
    AutoConnectResult result;
    if (proxy.use_proxy) {
        finder.SetProxy(proxy);
    }
    SetUpConnectionFinder(finder);
    // A monitor's stop ends the search too, not only the calls after it.
    finder.SetAbortFlag(abort_flag);
    // conn and tunnel are written only after a successful search, so a failed first try leaves
    // them unchanged for the second.
    if (finder.FindConnection(conn->server_name.str(), result) < 0) {
        LOG_ERROR(kLog, "ProCommonTestConnect: Fail to FindConnection '%s'\n",
                  finder.GetLastErrorMessage().c_str());
        return finder.GetLastError();
    }
    const TunnelInfo& found = finder.GetTunnel();
    tunnel->use_tunnel = found.use_tunnel;
    tunnel->tunnel_ip = found.tunnel_ip;
    tunnel->tunnel_port = found.tunnel_port;
    conn->server_ip = result.ip;
    conn->server_port = static_cast<int>(result.port);
    conn->c_mode = result.method;
    conn->hopwire_mode = ModeText(result.method);
    conn->protocol_version = static_cast<int>(result.proto_version);
    conn->bh_id = result.database_id;
    LOG_DEBUG(kLog, "ProCommonTestConnect: get BHID %s\n", result.database_id.c_str());
    return 0;
}

int ProtoProxyConnectTest(ConnectionInfo* conn, ProxyInfo* proxy, TunnelInfo* tunnel, VersionInfo* version,
                          int* abort_flag)
{
    // Kept so that the user's proxy can be put back when both tries fail. When only the direct try
    // works, the caller gets a blank ProxyInfo and goes on without a proxy.
    const ProxyInfo kept = *proxy;
    int r = ProCommonTestConnect(conn, *proxy, tunnel, version, abort_flag);
    if (r == 0) {
        LOG_DEBUG(kLog, "Proxy test connect phase1 OK\n");
    } else {
        LogPhase("phase1 failed", r, *proxy);
        if (!proxy->use_proxy) {
            return r;
        }
        *proxy = ProxyInfo();
        r = ProCommonTestConnect(conn, *proxy, tunnel, version, abort_flag);
        if (r == 0) {
            LOG_DEBUG(kLog, "Proxy test connect phase2 OK, do not use proxy\n");
        } else {
            // Logs kept because *proxy is blank by now.
            LogPhase("phase2 failed", r, kept);
            *proxy = kept;
        }
    }
    LogPhase("result", r, *proxy);
    return r;
}

int GetSysProxyInfo(ProxyInfo& proxy)
{
    // These defaults are what the caller sees on -1. The use_proxy and use_sys_proxy flags are not
    // touched, so switching the proxy on is left to the caller.
    proxy.proxy_ip = "";
    proxy.proxy_port = 80;
    const std::string line =
        RunProxyScript(GetInstallRoot() + "/Driftvale.app/bin/get_system_proxy.sh", g_script_timeout_ms);
    LOG_DEBUG(kLog, "stdout : %s\n", Escaped(line).c_str());
    if (line.empty() || line == "no_proxy") {
        return -1;
    }
    // "proxy:3128" gives host "proxy" and port 3128. Without a colon the whole line is the host,
    // and the port becomes 0 with a warning while the result is still 0.
    const size_t colon = line.find(':');
    proxy.proxy_ip = line.substr(0, colon);
    const std::string port = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    int number = 0;
    if (ParsePort(port, number)) {
        proxy.proxy_port = static_cast<uint16_t>(number);
    } else {
        LOG_WARNING(kLog, "proxy script gave no port number: '%s'\n", Escaped(port).c_str());
        proxy.proxy_port = 0;
    }
    return 0;
}
