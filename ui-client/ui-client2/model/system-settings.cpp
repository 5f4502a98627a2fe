#include "ui-client/ui-client2/model/system-settings.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/model/model-internal.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

// The longest host name DNS allows.
constexpr size_t kMaxHostLength = 253;

bool UsesSystemProxy(const ProxyInfo& proxy)
{
    return proxy.use_proxy && proxy.use_sys_proxy;
}

// A host name or an IPv4 address, and a port: the script's line is the
// desktop's to fill, and a broken one must not become an address that every
// connection then tries. The line is split at its first colon, so an IPv6
// address never arrives whole.
bool IsUsableAnswer(const ProxyInfo& proxy)
{
    const std::string& host = proxy.proxy_ip;
    if (host.empty() || host.size() > kMaxHostLength || proxy.proxy_port == 0)
        return false;
    return std::all_of(host.begin(), host.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; });
}

// The desktop's proxy into proxy: "no proxy" (an empty address and port 80,
// logged) when it has none or says something unusable.
void AskDesktop(ProxyInfo& proxy)
{
    if (GetSysProxyInfo(proxy) == 0 && IsUsableAnswer(proxy))
        return;
    proxy.proxy_ip.clear();
    proxy.proxy_port = 80;
    LOG_ERROR(kUiMgrLog, "No proxy setting found");
}

} // namespace

Mutex SystemSettings::m_options_lock;
GeneralOptions SystemSettings::m_general_options;
Mutex SystemSettings::m_proxy_lock;
ProxyInfo SystemSettings::m_proxy_info;
uint64_t SystemSettings::m_proxy_generation = 0;

void SystemSettings::initialize()
{
    {
        const MutexLock hold(m_options_lock);
        SystemDB::getGeneralOptions(m_general_options);
    }
    const MutexLock hold(m_proxy_lock);
    SystemDB::getUserProxyInfo(m_proxy_info);
    ++m_proxy_generation;
}

void SystemSettings::initializeWizardMode()
{
    {
        const MutexLock hold(m_options_lock);
        SystemDB::getGeneralOptions(m_general_options);
    }
    setProxySetting(ProxyInfo());
}

int SystemSettings::setGeneralOption(const GeneralOptions& options)
{
    const MutexLock hold(m_options_lock);
    m_general_options = options;
    return SystemDB::setGeneralOptions(options) < 0 ? -1 : 0;
}

GeneralOptions SystemSettings::getGeneralOption()
{
    const MutexLock hold(m_options_lock);
    return m_general_options;
}

ProxyInfo SystemSettings::refreshSystemProxy(ProxyInfo asked, uint64_t generation)
{
    AskDesktop(asked);
    const MutexLock hold(m_proxy_lock);
    if (generation != m_proxy_generation)
        return m_proxy_info;
    m_proxy_info.proxy_ip = asked.proxy_ip;
    m_proxy_info.proxy_port = asked.proxy_port;
    SystemDB::setUserProxyInfo(m_proxy_info);
    return m_proxy_info;
}

void SystemSettings::setProxySetting(const ProxyInfo& info)
{
    uint64_t generation = 0;
    {
        const MutexLock hold(m_proxy_lock);
        m_proxy_info = info;
        generation = ++m_proxy_generation;
        // Stored at once, so that the mode survives a query that never ends.
        SystemDB::setUserProxyInfo(m_proxy_info);
    }
    if (UsesSystemProxy(info))
        refreshSystemProxy(info, generation);
}

ProxyInfo SystemSettings::getProxySetting()
{
    ProxyInfo cached;
    uint64_t generation = 0;
    {
        const MutexLock hold(m_proxy_lock);
        cached = m_proxy_info;
        generation = m_proxy_generation;
    }
    if (!UsesSystemProxy(cached))
        return cached;
    return refreshSystemProxy(cached, generation);
}

ProxyInfo SystemSettings::getStoredProxySetting()
{
    const MutexLock hold(m_proxy_lock);
    return m_proxy_info;
}

uint32_t SystemSettings::getSystemDefMaxSyncFolder()
{
    return std::numeric_limits<uint32_t>::max();
}
