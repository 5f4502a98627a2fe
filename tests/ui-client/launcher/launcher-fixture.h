#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/package-writer.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

// A temporary install root R (R/INFO, R/package/driftvale.qpk, R/log) and
// a temporary home whose ".Driftvale" is the user root. The package holds
// "INFO", the client stand-in as "bin/driftvale-ui" and a "package/start-stop"
// that records its arguments in USER_ROOT/start-stop.log and starts the
// client in the background.
class LauncherRoot {
public:
    LauncherRoot()
    {
        chmod(m_dir.path().c_str(), 0755);
        for (const std::string folder :
             {"R", "R/bin", "R/package", "R/log", "R/lib", "home", "home/.Driftvale"})
            mkdir((m_dir / folder).c_str(), 0755);
        setenv("HOME", home().c_str(), 1);
    }

    std::string root() const { return m_dir / "R"; }
    std::string home() const { return m_dir / "home"; }
    std::string userRoot() const { return m_dir / "home/.Driftvale"; }
    std::string app() const { return userRoot() + "/Driftvale.app"; }
    std::string package() const { return root() + "/package/driftvale.qpk"; }

    static std::string Info(const std::string& build)
    {
        return "[Version]\nmajor_version=1\nminor_version=0\nbuild_version=" + build +
               "\nicon_overlay_version=8\n[Package]\ninstaller=deb\n";
    }

    // The entries of a package of build, the client stand-in inside.
    static std::vector<PackageEntry> Entries(const std::string& build)
    {
        return {
            {"INFO", PackageEntry::File, Info(build)},
            {"bin", PackageEntry::Folder, "", 0755},
            {"bin/driftvale-ui", PackageEntry::File, ReadFile(DV_CLIENT_STANDIN_PATH), 0755},
            {"package", PackageEntry::Folder, "", 0755},
            {"package/start-stop", PackageEntry::File,
             "#!/bin/sh\n"
             "here=$(dirname \"$0\")\n"
             "echo \"$*\" >> \"$here/../../start-stop.log\"\n"
             "\"$here/../bin/driftvale-ui\" ${DV_CLIENT_SECONDS:-2} </dev/null >/dev/null 2>&1 &\n",
             0755},
            {"images", PackageEntry::Folder, "", 0755},
            {"images/readme", PackageEntry::File, "build " + build},
        };
    }

    // R/INFO and R/package/driftvale.qpk at build, in format.
    void WritePackage(const std::string& build, const std::string& format = "tar.gz")
    {
        WriteFile(root() + "/INFO", Info(build));
        ASSERT_TRUE(dvtest::WritePackage(package(), format, Entries(build)));
    }
    void WritePackage(const std::string& build, const std::vector<PackageEntry>& entries)
    {
        WriteFile(root() + "/INFO", Info(build));
        ASSERT_TRUE(dvtest::WritePackage(package(), "tar.gz", entries));
    }

    // A private copy at build unpacked by the shell, as an earlier run left it.
    void WriteCopy(const std::string& build)
    {
        const std::string staging = m_dir / "staging.tar";
        ASSERT_TRUE(dvtest::WritePackage(staging, "tar", Entries(build)));
        ASSERT_EQ(
            system(("mkdir -p '" + app() + "' && tar -xf '" + staging + "' -C '" + app() + "'").c_str()), 0);
        unlink(staging.c_str());
    }

    std::string StartStopLog() const { return ReadFile(userRoot() + "/start-stop.log"); }

private:
    TempDir m_dir;
};

// Every path below root with its kind, mode, size, mtime and bytes, one to
// a line: equal snapshots mean an unchanged tree.
std::string TreeSnapshot(const std::string& root);

} // namespace dvtest
