#pragma once

#include "ustring/ustring.h"

// The home folder of the process's real user as the user database gives it
// (getpwuid of getuid, not the HOME variable), read once per process and
// user id. 0, or -1 when the database has no entry for the user.
int GetCurrentUserHomePath(ustring& home_path);

// For tests: while an object lives, GetCurrentUserHomePath gives its path
// instead. Objects nest; each restores what was in force before it.
class HomePathOverride {
public:
    explicit HomePathOverride(const ustring& home);
    ~HomePathOverride();
    HomePathOverride(const HomePathOverride&) = delete;
    HomePathOverride& operator=(const HomePathOverride&) = delete;

private:
    bool m_had_previous;
    ustring m_previous;
};
