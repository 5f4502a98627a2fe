#pragma once

#include <map>
#include <string>

#include "lib/log/logger.h"

// The "client.conf" the desktop client writes for the daemon, with every
// path of the daemon (pid file, log, level file, databases, system filter)
// in one folder, so that a daemon under test touches none of the shared
// default locations. The daemon's components log up to log_level
// (WARNING unless asked) into "daemon.log"; the system filter is an empty,
// valid filter file.
class ClientConf {
public:
    explicit ClientConf(std::string folder);

    const std::string& folder() const { return m_folder; }
    // folder() + "/" + rel
    std::string operator/(const std::string& rel) const;
    std::string& operator[](const std::string& key) { return values[key]; }
    void Erase(const std::string& key) { values.erase(key); }

    // Writes the level file and the system filter: 0 or -errno.
    int Prepare() const;
    // Writes "client.conf" (0600) under a temporary name and renames it
    // into place once it is on disk: 0 or -errno.
    int Write() const;
    std::string path() const { return *this / "client.conf"; }
    std::string LogPath() const { return *this / "daemon.log"; }

    std::map<std::string, std::string> values;
    // The most detailed level every component of the daemon logs, for the
    // level file Prepare writes.
    Logger::Level log_level = Logger::L_WARNING;

private:
    std::string m_folder;
};

// A filter file that excludes nothing: the system filter and a new
// session's lists.
extern const char kEmptyFilter[];
// The white list of a new session: every extension may be synchronised.
extern const char kEveryFileWhiteList[];

// Writes bytes to path through a temporary name, fsynced and renamed, with
// the given mode: 0 or -errno.
int WriteFileDurably(const std::string& path, const std::string& bytes, unsigned mode);
