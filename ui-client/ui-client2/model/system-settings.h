#pragma once

#include <cstdint>

#include "include/mutex.h"
#include "include/proxy-tunnel-info.h"
#include "include/system-db-data.h"

// The user's general options and the global proxy settings while the
// program runs: every reader gets a copy, every change goes into the cache
// and at once into "sys.sqlite". When the proxy is the desktop's own
// (use_proxy and use_sys_proxy), each read asks the desktop again and stores
// the answer. Static throughout; one mutex, held for each whole operation,
// database calls and the desktop query included.
class SystemSettings {
public:
    // Both records from the system database.
    static void initialize();
    // The general options from the database; the proxy settings, cached and
    // stored, become the empty record.
    static void initializeWizardMode();
    static GeneralOptions getGeneralOption();
    static void setProxySetting(const ProxyInfo& info);
    static ProxyInfo getProxySetting();

private:
    // The desktop's proxy into m_proxy_info when its mode asks.
    static void refreshSystemProxyLocked() REQUIRES(m_lock);

    static Mutex m_lock;
    static GeneralOptions m_general_options GUARDED_BY(m_lock);
    static ProxyInfo m_proxy_info GUARDED_BY(m_lock);
};
