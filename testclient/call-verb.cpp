/*
 * Turns a command line into one server call and prints what came back as one JSON line.
 * RunCallVerb parses the options, reads the secrets and fills a ConnectionEntry before Run picks
 * the call by its name. Run hands the parts of that entry over by reference, so whatever a call
 * changes in them can be reported afterwards. Usage and error text goes to standard error, which
 * leaves standard output to the JSON line alone.
 */
#include "testclient/call-verb.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <json/json.h>

#include "lib/channel/channel.h"
#include "testclient/long-options.h"
#include "testclient/number-option.h"
#include "testclient/request-verb.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

const char kCallUsage[] =
    "usage: driftvale-testclient call FUNCTION --server-name INPUT [--server-ip ADDR] [--server-port N]\n"
    "           [--c-mode N] [--protocol N] [--user NAME --password-file FILE] [--token-file FILE]\n"
    "           [--plain] [--allow-untrust] [--pin SIGNATURE] [--ca FILE] [--computer NAME]\n"
    "           [--view-id N] [--path PATH] [--proxy HOST:PORT]\n"
    "FUNCTION: ProBHGetSvrAuth, ProBHUpdateClientBySession, ProBHVerifySvrAuthBySession,\n"
    "          ProBHGetListView, ProBHGetListViewBySession, ProBHGetSubFolderListBySession,\n"
    "          ProBHGetListVersionBySession, ProtoQueryPkgInfo, ProCommonTestConnect, "
    "ProtoProxyConnectTest\n";

// The numbers are long because the option table in Parse points straight at them; RunCallVerb
// narrows them later, within the limits set there. The initial values are what a call uses when an
// option is not given.
struct CallOptions {
    std::string function;
    std::string server_name;
    std::string server_ip;
    long port = 6690;
    long c_mode = 0;
    long protocol = 70;
    std::string user;
    std::string password_file;
    std::string token_file;
    bool plain = false;
    bool allow_untrust = false;
    std::string pin;
    std::string ca;
    std::string computer = "driftvale-testclient";
    long view_id = 0;
    std::string path;
    std::string proxy;
};

int Parse(int argc, char* argv[], CallOptions& o)
{
    // The argument count is tested first, since argv[1] is null when the verb stands alone. A
    // leading dash means an option came where the function name belongs, as in "call --plain".
    if (argc < 2 || argv[1][0] == '-') {
        std::fputs(kCallUsage, stderr);
        return 2;
    }
    o.function = argv[1];
    const std::vector<TextOption> texts = {
        {"server-name", &o.server_name},
        {"server-ip", &o.server_ip},
        {"user", &o.user},
        {"password-file", &o.password_file},
        {"token-file", &o.token_file},
        {"pin", &o.pin},
        {"ca", &o.ca},
        {"computer", &o.computer},
        {"path", &o.path},
        {"proxy", &o.proxy},
    };
    // These limits are what let the later casts keep the value: the first three fit an int, and a
    // view id of at least 0 survives the change to uint64_t.
    const std::vector<NumberOption> numbers = {
        {"server-port", &o.port, 1, 65535},
        {"c-mode", &o.c_mode, 0, 0xffff},
        {"protocol", &o.protocol, 0, 255},
        {"view-id", &o.view_id, 0, LONG_MAX},
    };
    const std::vector<FlagOption> flags = {{"plain", &o.plain}, {"allow-untrust", &o.allow_untrust}};
    if (ParseLongOptions(argc, argv, 2, texts, numbers, flags, kCallUsage) != 0) {
        return 2;
    }
    // Tested on the value and not on the option's presence, so an empty --server-name is refused
    // like a missing one.
    if (o.server_name.empty()) {
        std::fputs(kCallUsage, stderr);
        return 2;
    }
    return 0;
}

// HOST:PORT into a proxy record in use: 0, or 2 after the usage.
int ParseProxy(const std::string& text, ProxyInfo& proxy)
{
    // No --proxy: the record keeps its initial state, and that counts as success.
    if (text.empty()) {
        return 0;
    }
    // The last colon splits the text, so a host may hold colons itself: "[::1]:3128" gives the
    // host "[::1]" and the port 3128.
    const size_t colon = text.rfind(':');
    long port = 0;
    // The npos test has to come first: npos + 1 wraps to 0, and a bare "3128" would then be read
    // as a port with no host.
    if (colon == std::string::npos || !ParseNumber(text.c_str() + colon + 1, 1, 65535, port)) {
        std::fputs(kCallUsage, stderr);
        return 2;
    }
    proxy.use_proxy = true;
    proxy.proxy_ip = text.substr(0, colon);
    proxy.proxy_port = static_cast<uint16_t>(port);
    return 0;
}

// Built after the call, from the same objects the call was given. The user name, password and
// session token in conn are left out of the output.
Json::Value ConnectionJson(const ConnectionInfo& conn, const TunnelInfo& tunnel)
{
    Json::Value out;
    out["server_ip"] = conn.server_ip.str();
    out["server_port"] = conn.server_port;
    out["c_mode"] = conn.c_mode;
    out["hopwire_mode"] = conn.hopwire_mode.str();
    out["protocol_version"] = conn.protocol_version;
    out["bh_id"] = conn.bh_id.str();
    out["use_tunnel"] = tunnel.use_tunnel;
    out["tunnel_ip"] = tunnel.tunnel_ip;
    out["tunnel_port"] = tunnel.tunnel_port;
    return out;
}

Json::Value ViewsJson(const std::list<View>& views)
{
    // Typed as an array from the start, so that no views print as [] and not as null.
    Json::Value out(Json::arrayValue);
    for (const View& v : views) {
        Json::Value view;
        // The cast selects the 64-bit unsigned form of a JSON number, so large ids are not cut.
        view["view_id"] = Json::UInt64(v.view_id);
        view["node_id"] = Json::UInt64(v.node_id);
        view["name"] = v.name.str();
        view["is_ro"] = v.is_ro;
        view["is_denied"] = v.is_denied;
        view["is_encryption"] = v.is_encryption;
        view["is_mounted"] = v.is_mounted;
        out.append(view);
    }
    return out;
}

// Runs the named function, filling outputs: its result, or 2 for an unknown
// name.
int Run(const CallOptions& o, ConnectionEntry& entry, Json::Value& outputs)
{
    // References into entry, not copies: some calls take conn alone and others the whole entry,
    // and both must see the same settings.
    ConnectionInfo& conn = entry.connection_info;
    const ProxyInfo& proxy = entry.proxy_info;
    TunnelInfo& tunnel = entry.tunnel_info;
    const uint64_t view_id = static_cast<uint64_t>(o.view_id);
    const std::string& f = o.function;
    if (f == "ProBHGetSvrAuth" || f == "ProBHUpdateClientBySession") {
        const int r = f == "ProBHGetSvrAuth" ? ProBHGetSvrAuth(&conn, proxy, tunnel, conn.use_ssl)
                                             : ProBHUpdateClientBySession(&conn, proxy, tunnel);
        // The token is a secret: only whether one came.
        outputs["session_issued"] = r == 0 && !conn.session.empty();
        // The field starts out as the --pin value, so that value is printed unless the call
        // replaces it.
        outputs["ssl_signature"] = conn.ssl_signature.str();
        return r;
    }
    if (f == "ProBHVerifySvrAuthBySession") {
        return ProBHVerifySvrAuthBySession(conn, proxy, tunnel, nullptr);
    }
    if (f == "ProBHGetListView" || f == "ProBHGetListViewBySession") {
        std::list<View> views;
        const int r = f == "ProBHGetListView"
                          ? ProBHGetListView(&views, conn, proxy, tunnel, conn.use_ssl)
                          : ProBHGetListViewBySession(&views, conn, proxy, tunnel, nullptr);
        // Set whatever r is: a failed call still prints its outputs beside the error code.
        outputs["views"] = ViewsJson(views);
        return r;
    }
    if (f == "ProBHGetSubFolderListBySession") {
        std::list<ustring> folders;
        // The view id comes before the path here; ProBHGetListVersionBySession below takes the two
        // the other way round.
        const int r = ProBHGetSubFolderListBySession(&folders, entry, view_id, o.path);
        outputs["folders"] = Json::Value(Json::arrayValue);
        for (const ustring& name : folders) {
            outputs["folders"].append(name.str());
        }
        return r;
    }
    if (f == "ProBHGetListVersionBySession") {
        QList<VersionData> versions;
        const int r = ProBHGetListVersionBySession(&versions, entry, o.path, view_id);
        outputs["versions"] = Json::Value(Json::arrayValue);
        for (const VersionData& v : versions) {
            Json::Value version;
            version["version_idx"] = v.version_idx;
            version["size"] = Json::UInt64(v.size);
            version["sync_id"] = Json::UInt64(v.sync_id);
            version["is_remove"] = v.is_remove;
            version["computer_name"] = v.computer_name.toStdString();
            outputs["versions"].append(version);
        }
        return r;
    }
    if (f == "ProtoQueryPkgInfo") {
        VersionInfo version;
        ustring alias;
        const int r = ProtoQueryPkgInfo(entry, conn.use_ssl, &version, &alias);
        // Major 3, minor 1 and build number 200 give "3.1.200".
        outputs["version"] = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                             std::to_string(version.build_number);
        outputs["server_alias"] = alias.str();
        return r;
    }
    if (f == "ProCommonTestConnect" || f == "ProtoProxyConnectTest") {
        const int r = f == "ProCommonTestConnect"
                          ? ProCommonTestConnect(&conn, proxy, &tunnel, nullptr, nullptr)
                          : ProtoProxyConnectTest(&conn, &entry.proxy_info, &tunnel, nullptr, nullptr);
        outputs["connection"] = ConnectionJson(conn, tunnel);
        outputs["proxy"] = entry.proxy_info.use_proxy
                               ? entry.proxy_info.proxy_ip + ":" + std::to_string(entry.proxy_info.proxy_port)
                               : std::string();
        return r;
    }
    // Names are checked nowhere earlier, so a misspelt one gets here only after the options and
    // secret files were accepted, but before a server call is made.
    std::fprintf(stderr, "driftvale-testclient: unknown function \"%s\"\n%s", f.c_str(), kCallUsage);
    return 2;
}

} // namespace

int RunCallVerb(int argc, char* argv[])
{
    CallOptions o;
    if (Parse(argc, argv, o) != 0) {
        return 2;
    }
    ConnectionEntry entry;
    ConnectionInfo& conn = entry.connection_info;
    std::string password;
    std::string token;
    // Evaluated left to right and stopped at the first failure, so a bad password file is reported
    // before the token file or the proxy is looked at.
    if (ReadSecret(o.password_file, password) != 0 || ReadSecret(o.token_file, token) != 0 ||
        ParseProxy(o.proxy, entry.proxy_info) != 0) {
        return 2;
    }
    conn.server_name = o.server_name;
    conn.server_ip = o.server_ip;
    conn.server_port = static_cast<int>(o.port);
    conn.c_mode = static_cast<int>(o.c_mode);
    conn.protocol_version = static_cast<int>(o.protocol);
    conn.username = o.user;
    conn.password = password;
    conn.session = token;
    conn.use_ssl = !o.plain;
    conn.ssl_allow_untrust = o.allow_untrust;
    conn.ssl_signature = o.pin;
    conn.computer_name = o.computer;
    if (!o.ca.empty()) {
        // A static setting of Channel and not a field of conn, so it has to be made before Run
        // starts the call.
        Channel::SetVerifyCAPath(ustring(o.ca));
    }

    // An object from the start: a function without outputs, such as ProBHVerifySvrAuthBySession,
    // prints {} and not null.
    Json::Value outputs(Json::objectValue);
    const int r = Run(o, entry, outputs);
    if (r == 2) {
        return 2;
    }
    Json::Value line;
    line["function"] = o.function;
    line["result"] = r;
    line["outputs"] = outputs;
    Json::StreamWriterBuilder writer;
    // An empty indentation keeps the whole value on one line, which a reader taking one line per
    // call relies on. Keys come out sorted by name, so "outputs" precedes "result".
    writer["indentation"] = "";
    std::printf("%s\n", Json::writeString(writer, line).c_str());
    std::fflush(stdout);
    // The exit status tells only success from failure: a result of -5 exits with 1, and the -5
    // itself is found in the line.
    return r == 0 ? 0 : 1;
}
