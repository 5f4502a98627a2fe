#include "lib/util/home-dir.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "include/mutex.h"

namespace {

struct HomeState {
    Mutex lock;
    bool active GUARDED_BY(lock) = false;
    ustring home GUARDED_BY(lock);
    // The user database's answer, kept for the uid it was read for: a
    // look-up reads the whole passwd file (and stats nsswitch.conf), and
    // the daemon asks for every file whose emblem it refreshes.
    bool known GUARDED_BY(lock) = false;
    uid_t known_uid GUARDED_BY(lock) = 0;
    ustring known_home GUARDED_BY(lock);
};

HomeState& TheState()
{
    static HomeState instance;
    return instance;
}

int ReadUserDatabase(uid_t uid, ustring& home_path)
{
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 1024);
    struct passwd pw;
    struct passwd* found = nullptr;
    int rc;
    while ((rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (rc != 0 || !found || !found->pw_dir)
        return -1;
    home_path = found->pw_dir;
    return 0;
}

} // namespace

int GetCurrentUserHomePath(ustring& home_path)
{
    HomeState& o = TheState();
    const uid_t uid = getuid();
    {
        const MutexLock guard(o.lock);
        if (o.active) {
            home_path = o.home;
            return 0;
        }
        if (o.known && o.known_uid == uid) {
            home_path = o.known_home;
            return 0;
        }
    }
    // Read without the lock: a look-up may go to a network directory.
    ustring read;
    if (ReadUserDatabase(uid, read) != 0)
        return -1;
    const MutexLock guard(o.lock);
    o.known = true;
    o.known_uid = uid;
    o.known_home = read;
    home_path = std::move(read);
    return 0;
}

HomePathOverride::HomePathOverride(const ustring& home)
{
    HomeState& o = TheState();
    const MutexLock guard(o.lock);
    m_had_previous = o.active;
    m_previous = o.home;
    o.active = true;
    o.home = home;
}

HomePathOverride::~HomePathOverride()
{
    HomeState& o = TheState();
    const MutexLock guard(o.lock);
    o.active = m_had_previous;
    o.home = m_previous;
}
