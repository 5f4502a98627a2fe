#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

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

} // namespace dvtest
