#include "ui-client/ui-client2/model/system-settings.h"

#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

const ustring kLog("ui_mgr_debug");

bool UsesSystemProxy(const ProxyInfo& proxy)
{
    return proxy.use_proxy && proxy.use_sys_proxy;
}

} // namespace

Mutex SystemSettings::m_lock;
GeneralOptions SystemSettings::m_general_options;
ProxyInfo SystemSettings::m_proxy_info;

void SystemSettings::initialize()
{
    const MutexLock hold(m_lock);
    SystemDB::getGeneralOptions(m_general_options);
    SystemDB::getUserProxyInfo(m_proxy_info);
}

void SystemSettings::initializeWizardMode()
{
    {
        const MutexLock hold(m_lock);
        SystemDB::getGeneralOptions(m_general_options);
    }
    setProxySetting(ProxyInfo());
}

GeneralOptions SystemSettings::getGeneralOption()
{
    const MutexLock hold(m_lock);
    return m_general_options;
}

void SystemSettings::refreshSystemProxyLocked()
{
    if (GetSysProxyInfo(m_proxy_info) < 0)
        LOG_ERROR(kLog, "No proxy setting found");
}

void SystemSettings::setProxySetting(const ProxyInfo& info)
{
    const MutexLock hold(m_lock);
    m_proxy_info = info;
    if (UsesSystemProxy(m_proxy_info))
        refreshSystemProxyLocked();
    SystemDB::setUserProxyInfo(m_proxy_info);
}

ProxyInfo SystemSettings::getProxySetting()
{
    const MutexLock hold(m_lock);
    if (UsesSystemProxy(m_proxy_info)) {
        refreshSystemProxyLocked();
        SystemDB::setUserProxyInfo(m_proxy_info);
    }
    return m_proxy_info;
}
