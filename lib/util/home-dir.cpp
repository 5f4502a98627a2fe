#include "lib/util/home-dir.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "include/mutex.h"

namespace {

struct Override {
    Mutex lock;
    bool active GUARDED_BY(lock) = false;
    ustring home GUARDED_BY(lock);
};

Override& TheOverride()
{
    static Override instance;
    return instance;
}

} // namespace

int GetCurrentUserHomePath(ustring& home_path)
{
    {
        Override& o = TheOverride();
        const MutexLock guard(o.lock);
        if (o.active) {
            home_path = o.home;
            return 0;
        }
    }
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
    struct passwd pw;
    struct passwd* found = nullptr;
    int rc;
    while ((rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
           buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (rc != 0 || !found || !found->pw_dir)
        return -1;
    home_path = found->pw_dir;
    return 0;
}

HomePathOverride::HomePathOverride(const ustring& home)
{
    Override& o = TheOverride();
    const MutexLock guard(o.lock);
    m_had_previous = o.active;
    m_previous = o.home;
    o.active = true;
    o.home = home;
}

HomePathOverride::~HomePathOverride()
{
    Override& o = TheOverride();
    const MutexLock guard(o.lock);
    o.active = m_had_previous;
    o.home = m_previous;
}
