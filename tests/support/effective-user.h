#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

namespace dvtest {

// Makes the whole process act as user nobody, without supplementary
// groups, for the life of the object, so that file modes stop it as they
// stop any user: the tests run as root, whom modes do not stop. The real
// and saved ids stay root, which lets the destructor take the rights back.
// ok() is false where that is not possible (not root, or no user nobody);
// the test should then skip.
class EffectiveUser {
public:
    EffectiveUser()
    {
        const struct passwd* pw = ::getpwnam("nobody");
        if (::geteuid() != 0 || pw == nullptr)
            return;
        const int count = ::getgroups(0, nullptr);
        m_groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
        if (count > 0 && ::getgroups(count, m_groups.data()) != count)
            return;
        m_ok = ::setgroups(0, nullptr) == 0 && ::setegid(pw->pw_gid) == 0 && ::seteuid(pw->pw_uid) == 0;
    }
    ~EffectiveUser()
    {
        if (::geteuid() != 0) {
            EXPECT_EQ(::seteuid(0), 0);
        }
        EXPECT_EQ(::setegid(0), 0);
        EXPECT_EQ(::setgroups(m_groups.size(), m_groups.data()), 0);
    }
    EffectiveUser(const EffectiveUser&) = delete;
    EffectiveUser& operator=(const EffectiveUser&) = delete;

    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
    std::vector<gid_t> m_groups;
};

// Runs work in a child process that is wholly user nobody (real ids too,
// which access() checks) and gives back its result, 0 to 255; -1 when
// that is not possible (not root, no user nobody, no child).
inline int AsNobodyInChild(const std::function<int()>& work)
{
    const struct passwd* pw = ::getpwnam("nobody");
    if (::geteuid() != 0 || pw == nullptr)
        return -1;
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            _exit(255);
        _exit(work() & 0xff);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace dvtest
