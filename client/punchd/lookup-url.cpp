#include "client/punchd/lookup-url.h"

#include "client/punchd/punchd-log.h"
#include "lib/config/config.h"
#include "libquilpunch/udt-relay-daemon.h"

namespace {

// A host name, an IPv4 address or a bracketed IPv6 one, and a port: nothing
// that could add a path, a user or a second URL.
bool IsHostPort(const std::string& host)
{
    if (host.empty())
        return false;
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

std::string LookupUrl(const std::string& info_folder)
{
    const std::string path = info_folder + "/data/config/driftvale-connect.conf";
    Config config;
    if (config.read(path) != 0)
        return LibPunch::DefaultLookupUrl();
    const std::string host = config["lookup_host"].str();
    if (host.empty())
        return LibPunch::DefaultLookupUrl();
    if (!IsHostPort(host)) {
        PUNCHD_LOG(Logger::L_ERR, "[ERROR] lookup-url(%d): ignoring lookup_host '%s' in '%s'\n", host.c_str(),
                   path.c_str());
        return LibPunch::DefaultLookupUrl();
    }
    return "http://" + host + "/Serv.php";
}
