#include "testclient/acting-user.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The C library's set*id calls change every thread of the process; the
// system calls themselves change only the caller.
int SetThreadGid(gid_t gid)
{
    return static_cast<int>(syscall(SYS_setresgid, static_cast<gid_t>(-1), gid, static_cast<gid_t>(-1)));
}

int SetThreadUid(uid_t uid)
{
    return static_cast<int>(syscall(SYS_setresuid, static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)));
}

} // namespace

ActingUser::ActingUser(uid_t uid, gid_t gid)
{
    if (uid == kOwnUser || (geteuid() == uid && getegid() == gid))
        return;
    m_saved_uid = geteuid();
    m_saved_gid = getegid();
    if (SetThreadGid(gid) != 0) {
        m_ok = false;
        return;
    }
    if (SetThreadUid(uid) != 0) {
        SetThreadGid(m_saved_gid);
        m_ok = false;
        return;
    }
    m_switched = true;
}

ActingUser::~ActingUser()
{
    if (!m_switched)
        return;
    // The user ids first: only an effective root may take its group back.
    SetThreadUid(m_saved_uid);
    SetThreadGid(m_saved_gid);
}
