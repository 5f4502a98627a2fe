#pragma once

#include <cstdint>

#include "include/mutex.h"
#include "include/proxy-tunnel-info.h"
#include "include/system-db-data.h"

// The user's general options and the global proxy settings while the
// program runs: every reader gets a copy, every change goes into the cache
// and at once into "sys.sqlite". When the proxy is the desktop's own
// (use_proxy and use_sys_proxy), each read asks the desktop again and stores
// the answer. Static throughout.
//
// The two records have a lock each, so that a reader of the options never
// waits for the proxy. The desktop query starts a script that may take up to
// 30 s: it runs with no lock held, and its answer is stored afterwards
// unless the settings were changed meanwhile. Each lock is taken before the
// system database's own.
class SystemSettings {
public:
    // Both records from the system database.
    static void initialize();
    // The general options from the database; the proxy settings, cached and
    // stored, become the empty record.
    static void initializeWizardMode();
    // 0, or -1 when storing failed; the cache holds the new options either way.
    static int setGeneralOption(const GeneralOptions& options);
    static GeneralOptions getGeneralOption();
    // Blocks for the desktop query when the new mode is Auto-detect.
    static void setProxySetting(const ProxyInfo& info);
    // Blocks for the desktop query while the mode is Auto-detect: callers on
    // the main thread use getStoredProxySetting or the thread pool.
    static ProxyInfo getProxySetting();
    // The cached record as it is, without asking the desktop.
    static ProxyInfo getStoredProxySetting();
    // No limit on the number of sync tasks.
    static uint32_t getSystemDefMaxSyncFolder();

private:
    // Asks the desktop for the proxy of the record cached at generation
    // `asked`, then stores the answer unless a set came in between; returns
    // the record as it then is.
    static ProxyInfo refreshSystemProxy(ProxyInfo asked, uint64_t generation) EXCLUDES(m_proxy_lock);

    static Mutex m_options_lock;
    static GeneralOptions m_general_options GUARDED_BY(m_options_lock);
    static Mutex m_proxy_lock;
    static ProxyInfo m_proxy_info GUARDED_BY(m_proxy_lock);
    // Grows with every set, so that a late desktop answer cannot overwrite
    // a newer choice.
    static uint64_t m_proxy_generation GUARDED_BY(m_proxy_lock);
};
