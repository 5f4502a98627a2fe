#include "client/punchd/connect-conf.h"

#include <cerrno>
#include <cstdlib>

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

// The "lookup_host"'s URL, or the built-in one.
std::string LookupUrl(Config& config, const std::string& path)
{
    const std::string host = config["lookup_host"].str();
    if (host.empty())
        return LibPunch::DefaultLookupUrl();
    if (!IsHostPort(host)) {
        PUNCHD_LOG(Logger::L_ERR, "[ERROR] connect-conf(%d): ignoring lookup_host '%s' in '%s'\n",
                   host.c_str(), path.c_str());
        return LibPunch::DefaultLookupUrl();
    }
    return "http://" + host + "/Serv.php";
}

// The "punch_budget_ms" when it is a whole number within bounds, else the
// built-in budget.
int PunchBudgetMs(Config& config, const std::string& path)
{
    const std::string text = config["punch_budget_ms"].str();
    if (text.empty())
        return ConnectConf::kPunchBudgetMs;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < 100 ||
        value > ConnectConf::kPunchBudgetMs) {
        PUNCHD_LOG(Logger::L_ERR, "[ERROR] connect-conf(%d): ignoring punch_budget_ms '%s' in '%s'\n",
                   text.c_str(), path.c_str());
        return ConnectConf::kPunchBudgetMs;
    }
    return static_cast<int>(value);
}

} // namespace

ConnectConf ReadConnectConf(const std::string& info_folder)
{
    const std::string path = info_folder + "/data/config/driftvale-connect.conf";
    ConnectConf conf;
    Config config;
    if (config.read(path) != 0) {
        conf.lookup_url = LibPunch::DefaultLookupUrl();
        return conf;
    }
    conf.lookup_url = LookupUrl(config, path);
    conf.punch_budget_ms = PunchBudgetMs(config, path);
    return conf;
}
