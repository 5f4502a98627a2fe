#pragma once

#include <pwd.h>
#include <sys/mount.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/private-mounts.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// Gives the process's real user the home folder home in the user database,
// for this process and the programs it starts: a copy of /etc/passwd with
// that home, bound over the original in a mount namespace of the process's
// own (EnterPrivateMounts). For code that asks getpwuid, as a program that
// must not trust HOME does. Must run before the process has a second
// thread. "" once it holds, else why it cannot.
inline std::string EnterPrivateHome(const std::string& home)
{
    if (!EnterPrivateMounts())
        return "no private mount namespace here";
    std::istringstream passwd(ReadFile("/etc/passwd"));
    const std::string uid = std::to_string(getuid());
    std::string copy;
    bool found = false;
    for (std::string line; std::getline(passwd, line);) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, ':');)
            fields.push_back(field);
        if (!found && fields.size() >= 6 && fields[2] == uid) {
            fields[5] = home;
            found = true;
            line.clear();
            for (size_t i = 0; i < fields.size(); ++i)
                line += (i ? ":" : "") + fields[i];
        }
        copy += line + "\n";
    }
    const std::string file = home + "/passwd";
    WriteFile(file, copy);
    const struct passwd* pw = nullptr;
    if (!found || ::mount(file.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
        (pw = getpwuid(getuid())) == nullptr || home != pw->pw_dir)
        return "cannot give the user a home folder of the test's own";
    return {};
}

} // namespace dvtest
