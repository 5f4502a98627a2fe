/*
 * Runs two syncthing processes on the loopback address that share one folder, and steers them
 * through their REST interface. Prepare gives both sides their keys, ports, trees and config.xml;
 * Start launches one side and polls it until it answers; the later calls reach a running side
 * through Request, which opens a new connection each time. What belongs to a side is kept in
 * m_sides, where Prepare fills in what Start and Request read, so Prepare has to succeed first.
 * The peer of side i is m_sides[1 - i], and each configuration names the other side by device id
 * and port.
 */
#include "bench/support/syncthing-pair.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <thread>

#include "bench/support/rsync-daemon.h"
#include "tests/support/temp-dir.h"

namespace dvtest {
namespace {

// Both configurations and the REST queries must use the same id. It is put into XML and URLs
// unescaped, so it may hold only characters that need no escaping there.
constexpr char kFolderId[] = "bench";

// Draws 32 characters from the 36 in kDigits; sizeof also counts the closing NUL, so one is taken
// off to keep it out of the key. Letters and digits need no escaping in the configuration or the
// request header.
std::string RandomKey()
{
    std::random_device device;
    std::mt19937_64 bits(device());
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string key;
    for (int i = 0; i < 32; ++i)
        key += kDigits[bits() % (sizeof kDigits - 1)];
    return key;
}

// The text after "Device ID: " in the output of `syncthing generate`.
std::string DeviceId(const std::string& output)
{
    const std::string key = "Device ID: ";
    const size_t at = output.find(key);
    if (at == std::string::npos)
        return std::string();
    // The search starts at the key, but end is a position in the whole output. With "Device ID:
    // ABC" and a line feed, at is 0 and end is 14, and 14 - 0 - 11 leaves the 3 characters of the
    // id.
    const size_t end = output.find_first_of("\r\n", at);
    return output.substr(at + key.size(),
                         end == std::string::npos ? std::string::npos : end - at - key.size());
}

// The JSON value of a reply; null when it is none.
Json::Value Parse(const std::string& text)
{
    Json::Value value;
    std::istringstream in(text);
    std::string errors;
    // Empty text, which GetJson returns for a failed request, does not parse and so becomes null;
    // the callers' isObject checks then turn it down.
    return Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors) ? value : Json::Value();
}

} // namespace

SyncthingPair::SyncthingPair(std::string folder) : m_folder(std::move(folder))
{
    for (int side = 0; side < 2; ++side)
        m_sides[side].home = m_folder + "/home" + std::to_string(side);
}

SyncthingPair::~SyncthingPair()
{
    // A side is signalled and waited for before the next one is looked at; one without a process
    // was never started.
    for (Side& side : m_sides) {
        if (!side.process)
            continue;
        side.process->Signal(SIGTERM);
        side.process->Wait(10000);
        // One still running is killed as the object goes.
    }
}

bool SyncthingPair::Installed()
{
    return !FindProgram("syncthing").empty();
}

bool SyncthingPair::Skip(const std::string& name)
{
    // Both prefixes are 11 characters long: ".syncthing.a.tmp" is skipped, while ".syncthing", one
    // character short, is not.
    return name == ".stfolder" || name.compare(0, 11, ".syncthing.") == 0 ||
           name.compare(0, 11, "~syncthing~") == 0;
}

std::string SyncthingPair::tree(int side) const
{
    return m_folder + "/tree" + std::to_string(side);
}

int SyncthingPair::Prepare(std::string& error)
{
    // The instances must not make a folder of their own in the home, nor
    // look for upgrades.
    ::setenv("STNODEFAULTFOLDER", "1", 1);
    ::setenv("STNOUPGRADE", "1", 1);
    for (int i = 0; i < 2; ++i) {
        Side& side = m_sides[i];
        const std::string log = m_folder + "/generate" + std::to_string(i) + ".log";
        const int r =
            RunProgram("syncthing", {"generate", "--home=" + side.home, "--no-default-folder"}, log);
        side.device_id = DeviceId(ReadFile(log));
        // An exit code of 0 is not enough: without the device id neither configuration could be
        // written.
        if (r != 0 || side.device_id.empty()) {
            error = "syncthing generate failed: " + ReadFile(log);
            return -1;
        }
        side.api_key = RandomKey();
        side.listen_port = FreeLoopbackPort();
        side.gui_port = FreeLoopbackPort();
        if (side.listen_port <= 0 || side.gui_port <= 0 || side.listen_port == side.gui_port) {
            error = "no free port for syncthing";
            return -1;
        }
        // Syncthing stops syncing a folder whose marker is missing, so the marker is made before
        // either side starts. As mkdir fails on a folder that exists, Prepare cannot succeed twice
        // in the same folder.
        if (::mkdir(tree(i).c_str(), 0755) != 0 || ::mkdir((tree(i) + "/.stfolder").c_str(), 0755) != 0) {
            error = "cannot make the syncthing folder " + tree(i);
            return -1;
        }
    }
    // A loop of its own, because each configuration also holds the peer's device id and listen
    // port, which are known only once both sides have been through the loop above.
    for (int i = 0; i < 2; ++i)
        if (WriteConfig(i, error) != 0)
            return -1;
    return 0;
}

// Replaces the config.xml in the side's home but leaves the keys made by generate, on which the
// device id depends. With announcements and relays off, the peer's fixed tcp address is the way
// the sides find each other, and the one-second reconnection interval keeps the wait short when
// one side starts later.
int SyncthingPair::WriteConfig(int i, std::string& error) const
{
    const Side& self = m_sides[i];
    const Side& peer = m_sides[1 - i];
    std::ostringstream xml;
    xml << "<configuration version=\"36\">\n"
        << "  <folder id=\"" << kFolderId << "\" label=\"" << kFolderId << "\" path=\"" << tree(i)
        << "\" type=\"sendreceive\" rescanIntervalS=\"3600\" fsWatcherEnabled=\"false\">\n"
        << "    <device id=\"" << self.device_id << "\"></device>\n"
        << "    <device id=\"" << peer.device_id << "\"></device>\n"
        << "    <markerName>.stfolder</markerName>\n"
        << "    <disableFsync>false</disableFsync>\n"
        << "  </folder>\n"
        << "  <device id=\"" << self.device_id << "\" name=\"side" << i
        << "\"><address>dynamic</address></device>\n"
        << "  <device id=\"" << peer.device_id << "\" name=\"side" << 1 - i
        << "\"><address>tcp://127.0.0.1:" << peer.listen_port << "</address></device>\n"
        << "  <gui enabled=\"true\" tls=\"false\"><address>127.0.0.1:" << self.gui_port
        << "</address><apikey>" << self.api_key << "</apikey></gui>\n"
        << "  <options>\n"
        << "    <listenAddress>tcp://127.0.0.1:" << self.listen_port << "</listenAddress>\n"
        << "    <globalAnnounceEnabled>false</globalAnnounceEnabled>\n"
        << "    <localAnnounceEnabled>false</localAnnounceEnabled>\n"
        << "    <relaysEnabled>false</relaysEnabled>\n"
        << "    <natEnabled>false</natEnabled>\n"
        << "    <startBrowser>false</startBrowser>\n"
        << "    <urAccepted>-1</urAccepted>\n"
        << "    <autoUpgradeIntervalH>0</autoUpgradeIntervalH>\n"
        << "    <crashReportingEnabled>false</crashReportingEnabled>\n"
        << "    <reconnectionIntervalS>1</reconnectionIntervalS>\n"
        << "    <setLowPriority>false</setLowPriority>\n"
        << "  </options>\n"
        << "</configuration>\n";
    const std::string path = self.home + "/config.xml";
    WriteFile(path, xml.str());
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        error = "cannot write " + path;
        return -1;
    }
    return 0;
}

// Needs the home, port and API key from Prepare. After a failure the process object stays in the
// side, so the destructor still stops a program that runs but never answered.
int SyncthingPair::Start(int i, std::string& error)
{
    Side& side = m_sides[i];
    side.process = std::make_unique<DaemonChild>();
    const std::string out = side.home + "/syncthing.log";
    const int r =
        side.process->Start(FindProgram("syncthing"),
                            {"serve", "--home=" + side.home, "--no-browser", "--no-restart", "--logfile=-"},
                            out, out + ".stderr");
    if (r != 0) {
        error = std::string("cannot start syncthing: ") + std::strerror(-r);
        return -1;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Gives up after 60 seconds, or as soon as the process has exited, so that a bad configuration
    // is reported without the full wait.
    while (side.process->Running() && std::chrono::steady_clock::now() < until) {
        std::string body;
        if (Request(side, "GET", "/rest/system/ping", body) == 0)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error = "syncthing did not start: " + ReadFile(out) + ReadFile(out + ".stderr");
    return -1;
}

int SyncthingPair::AwaitScanned(int i, uint64_t files, int limit_s, std::string& error)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
    while (std::chrono::steady_clock::now() < until) {
        const Json::Value status =
            Parse(GetJson(m_sides[i], std::string("/rest/db/status?folder=") + kFolderId));
        // Idle alone would not do, since a folder can be idle before its files are counted; the
        // count must match exactly too. The type checks come first because asString and asUInt64
        // throw on values they cannot convert, and a failed request simply leads to another try.
        if (status.isObject() && status["state"].isString() && status["state"].asString() == "idle" &&
            status["localFiles"].isUInt64() && status["localFiles"].asUInt64() == files)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    error = "syncthing did not scan its folder in time";
    return -1;
}

// Later changes to a tree need this call to be noticed soon: the watcher is off and the configured
// rescan comes once in 3600 seconds.
int SyncthingPair::Scan(int i)
{
    std::string body;
    return Request(m_sides[i], "POST", std::string("/rest/db/scan?folder=") + kFolderId, body);
}

// The figure is the side's total over its connections, so one transfer is measured as the
// difference of two calls; -1 must be ruled out before subtracting.
int64_t SyncthingPair::BytesSent(int i) const
{
    const Json::Value connections = Parse(GetJson(m_sides[i], "/rest/system/connections"));
    if (!connections.isObject() || !connections["total"].isObject())
        return -1;
    const Json::Value& sent = connections["total"]["outBytesTotal"];
    return sent.isInt64() ? sent.asInt64() : -1;
}

std::string SyncthingPair::GetJson(const Side& side, const std::string& path) const
{
    std::string body;
    return Request(side, "GET", path, body) == 0 ? body : std::string();
}

// Leaves body untouched unless the reply is a 200.
int SyncthingPair::Request(const Side& side, const std::string& method, const std::string& path,
                           std::string& body) const
{
    const int fd = ConnectLoopback(side.gui_port);
    if (fd < 0)
        return -1;
    // Asking in HTTP/1.0 with Connection: close keeps the reply free of chunked encoding and lets
    // its end be the end of the stream, so the body needs no length handling.
    const std::string request = method + " " + path +
                                " HTTP/1.0\r\nHost: 127.0.0.1\r\nX-API-Key: " + side.api_key +
                                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    std::string reply;
    // A short or failed send skips the reading; reply then stays empty, no header end is found
    // below, and the result is -1. MSG_NOSIGNAL turns a closed connection into an error instead of
    // a SIGPIPE.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    const size_t end = reply.find("\r\n\r\n");
    if (end == std::string::npos ||
        (reply.compare(0, 12, "HTTP/1.0 200") != 0 && reply.compare(0, 12, "HTTP/1.1 200") != 0))
        return -1;
    body = reply.substr(end + 4);
    return 0;
}

} // namespace dvtest
