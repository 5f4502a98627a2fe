/*
 * Turns a command line into settings for a ConnectionFinder, runs one search and prints the
 * outcome as a single line of JSON. Parse fills FindOptions, ProxyOf turns the proxy texts into a
 * ProxyInfo, and RunFindVerb gives the finder all of its settings before the search starts. A bad
 * command line ends with 2 and no JSON; once a search has run, the line is printed whether or not
 * a path was found.
 */
#include "testclient/find-verb.h"

#include <getopt.h>

#include <cstdio>
#include <string>

#include <json/json.h>

#include "lib/autoconn/connection-finder.h"
#include "lib/channel/channel.h"
#include "testclient/number-option.h"
#include "testclient/request-verb.h"

namespace {

const char kFindUsage[] =
    "usage: driftvale-testclient find INPUT [--lookup HOST[:PORT]] [--ca FILE] [--plain-lookup]\n"
    "           [--punch-port N] [--proxy HOST:PORT [--proxy-user NAME]\n"
    "           [--proxy-password-file FILE] [--proxy-auth auto|none|basic|ntlmv1|ntlmv2]]\n";

struct FindOptions {
    std::string input;
    std::string lookup;
    std::string ca;
    bool plain_lookup = false;
    // Stays -1 when the option is absent and is handed to the finder like that; the option itself
    // takes 1 to 65535, so a user cannot type the -1.
    long punch_port = -1;
    std::string proxy;
    std::string proxy_user;
    std::string proxy_password_file;
    std::string proxy_auth = "auto";
};

// 0, or 2 with the reason on standard error.
int Parse(int argc, char* argv[], FindOptions& o)
{
    // The input has to come before the options, so a dash here means that it was left out.
    if (argc < 2 || argv[1][0] == '-') {
        std::fputs(kFindUsage, stderr);
        return 2;
    }
    o.input = argv[1];
    const struct option longs[] = {
        {"lookup", required_argument, nullptr, 'l'},
        {"ca", required_argument, nullptr, 'c'},
        {"plain-lookup", no_argument, nullptr, 'P'},
        {"punch-port", required_argument, nullptr, 'p'},
        {"proxy", required_argument, nullptr, 'x'},
        {"proxy-user", required_argument, nullptr, 'u'},
        {"proxy-password-file", required_argument, nullptr, 'w'},
        {"proxy-auth", required_argument, nullptr, 'a'},
        {nullptr, 0, nullptr, 0},
    };
    // Scanning starts behind the verb in argv[0] and the input in argv[1].
    optind = 2;
    for (int c = 0; (c = getopt_long(argc, argv, "", longs, nullptr)) != -1;) {
        bool ok = true;
        switch (c) {
        case 'l':
            o.lookup = optarg;
            break;
        case 'c':
            o.ca = optarg;
            break;
        case 'P':
            o.plain_lookup = true;
            break;
        case 'p':
            ok = ParseNumber(optarg, 1, 65535, o.punch_port);
            break;
        case 'x':
            o.proxy = optarg;
            break;
        case 'u':
            o.proxy_user = optarg;
            break;
        case 'w':
            o.proxy_password_file = optarg;
            break;
        case 'a':
            o.proxy_auth = optarg;
            break;
        default:
            ok = false;
        }
        if (!ok) {
            std::fputs(kFindUsage, stderr);
            return 2;
        }
    }
    // GNU getopt_long moves plain words behind the options, so a stray second input leaves optind
    // short of argc.
    if (optind != argc) {
        std::fputs(kFindUsage, stderr);
        return 2;
    }
    return 0;
}

// The proxy of --proxy and its account: 0, or 2 after the reason.
int ProxyOf(const FindOptions& o, ProxyInfo& proxy)
{
    static const struct {
        const char* name;
        ProxyInfo::AuthType type;
    } kAuth[] = {{"auto", ProxyInfo::AUTH_AUTO},
                 {"none", ProxyInfo::AUTH_NONE},
                 {"basic", ProxyInfo::AUTH_BASIC},
                 {"ntlmv1", ProxyInfo::AUTH_NTLMv1},
                 {"ntlmv2", ProxyInfo::AUTH_NTLMv2}};
    // The last colon is the split, so a host with colons of its own stays whole: "::1:3128" gives
    // the host "::1" and the port 3128.
    const size_t colon = o.proxy.rfind(':');
    long port = 0;
    if (colon == std::string::npos || !ParseNumber(o.proxy.c_str() + colon + 1, 1, 65535, port)) {
        std::fprintf(stderr, "driftvale-testclient: --proxy takes HOST:PORT, not %s\n", o.proxy.c_str());
        return 2;
    }
    proxy.use_proxy = true;
    proxy.proxy_ip = o.proxy.substr(0, colon);
    proxy.proxy_port = static_cast<uint16_t>(port);
    proxy.user_name = o.proxy_user;
    // Names match exactly, case included. The password file is read only once the name is known,
    // and the outcome of that read becomes the result.
    for (const auto& auth : kAuth) {
        if (o.proxy_auth == auth.name) {
            proxy.auth_type = auth.type;
            return ReadSecret(o.proxy_password_file, proxy.password);
        }
    }
    std::fprintf(stderr, "driftvale-testclient: unknown --proxy-auth %s\n", o.proxy_auth.c_str());
    return 2;
}

} // namespace

int RunFindVerb(int argc, char* argv[])
{
    FindOptions o;
    if (Parse(argc, argv, o) != 0)
        return 2;
    ConnectionFinder finder;
    if (!o.proxy.empty()) {
        ProxyInfo proxy;
        if (ProxyOf(o, proxy) != 0)
            return 2;
        finder.SetProxy(proxy);
    }
    if (!o.lookup.empty())
        finder.SetLookupEndpoint(o.lookup);
    // The file goes to two places: the finder's lookup and, through a static call, the Channel
    // class, so the second setting is not tied to this finder.
    if (!o.ca.empty()) {
        finder.SetLookupCAFile(o.ca);
        Channel::SetVerifyCAPath(ustring(o.ca));
    }
    finder.SetEncrypt(!o.plain_lookup);
    finder.SetPunchdPort(static_cast<int>(o.punch_port));

    AutoConnectResult result;
    const int rc = finder.FindConnection(o.input, result);
    Json::Value out;
    out["result"] = rc;
    out["ip"] = result.ip;
    out["port"] = result.port;
    out["method"] = static_cast<int>(result.method);
    out["server_id"] = result.server_id;
    out["database_id"] = result.database_id;
    out["protocol_version"] = result.proto_version;
    out["hopwire_server_id"] = finder.GetServerId();
    // The proxy and the tunnel are read back from the finder after the search, not from the
    // options, so the line shows what the finder holds at the end.
    const ProxyInfo& proxy = finder.GetProxy();
    out["proxy"]["use_proxy"] = proxy.use_proxy;
    out["proxy"]["host"] = proxy.proxy_ip;
    out["proxy"]["port"] = proxy.proxy_port;
    out["proxy"]["user"] = proxy.user_name;
    const TunnelInfo& tunnel = finder.GetTunnel();
    out["tunnel"]["use_tunnel"] = tunnel.use_tunnel;
    out["tunnel"]["host"] = tunnel.tunnel_ip;
    out["tunnel"]["port"] = tunnel.tunnel_port;
    out["error"] = static_cast<int>(finder.GetLastError());
    out["text"] = finder.GetLastErrorMessage();
    Json::StreamWriterBuilder writer;
    // An empty indentation makes jsoncpp write the whole object on one line, which lets a script
    // read it as one record.
    writer["indentation"] = "";
    std::printf("%s\n", Json::writeString(writer, out).c_str());
    // Every non-zero code becomes exit status 1; the code itself is in "result".
    return rc == 0 ? 0 : 1;
}
