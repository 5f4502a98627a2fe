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

// Gives the process's user the home folder home in the user database, for
// this process and its children only: a private copy of /etc/passwd
// (written beside home) is bound over the real one in a mount namespace of
// the process's own, so that code reading getpwuid, and programs started
// from here, take home as the user's. Must run before the process has a
// second thread. "" when done, else why not.
inline std::string EnterPrivateHome(const std::string& home)
{
    if (!EnterPrivateMounts())
        return "no private mount namespace here";
    std::istringstream passwd(ReadFile("/etc/passwd"));
    std::string copy;
    bool found = false;
    for (std::string line; std::getline(passwd, line);) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string f; std::getline(split, f, ':');)
            fields.push_back(f);
        if (!found && fields.size() >= 6 && fields[2] == std::to_string(getuid())) {
            fields[5] = home;
            found = true;
            line.clear();
            for (size_t i = 0; i < fields.size(); ++i)
                line += (i ? ":" : "") + fields[i];
        }
        copy += line + "\n";
    }
    const std::string file = home + ".passwd";
    WriteFile(file, copy);
    const struct passwd* pw = nullptr;
    if (!found || ::mount(file.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
        (pw = getpwuid(getuid())) == nullptr || home != pw->pw_dir)
        return "cannot give the user a home folder of the test's own";
    return "";
}

} // namespace dvtest
