#pragma once

#include <sys/types.h>

// The desktop client runs as the daemon's user, and every local listener
// serves only its own user. While the object lives, the calling thread
// alone takes on uid and gid as its effective ids (its file-system ids
// follow), so that the sockets and files it makes are that user's; the
// other threads of the process keep theirs (a thread started meanwhile
// inherits them, as any child does). Taking on another user needs root;
// the ids a thread had come back with the destructor. Objects nest.
class ActingUser {
public:
    // kOwnUser: the thread stays as it is.
    ActingUser(uid_t uid, gid_t gid);
    ~ActingUser();
    ActingUser(const ActingUser&) = delete;
    ActingUser& operator=(const ActingUser&) = delete;

    // False when the ids could not be taken on.
    bool ok() const { return m_ok; }

    static constexpr uid_t kOwnUser = static_cast<uid_t>(-1);

private:
    uid_t m_saved_uid = kOwnUser;
    gid_t m_saved_gid = static_cast<gid_t>(-1);
    bool m_switched = false;
    bool m_ok = true;
};
