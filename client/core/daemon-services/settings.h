#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "client/core/working-directory/working-directory.h"
#include "ustring/ustring.h"

// The daemon's start-up configuration, read once from "client.conf" before
// any other thread exists and read from every thread afterwards. Each
// accessor copies its member under the lock, so a reader never sees a
// half-loaded file.
//
// The databases and the system filter default to the user's private
// "~/.Driftvale" folder, never to a folder that other users can write.
class Settings {
public:
    static constexpr size_t kDefaultWorkerCount = 3;
    static constexpr size_t kMaxWorkerCount = 64;
    static constexpr int kMinUIPort = 1;
    // The command listener starts one above.
    static constexpr int kMaxUIPort = 65534;
    // Seconds between the detector's retries of folders the user's watch
    // limit kept out.
    static constexpr unsigned kDefaultWatchRetryInterval = 600;

    // The process-wide settings, with the defaults until loaded.
    static Settings& getInstance();

    // The defaults, the private paths taken from the current home folder.
    Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    // Overlays the non-empty values of the file on the current members; 0,
    // or -1 when the file cannot be read or a line breaks the syntax, and then
    // nothing changes. What the caller should log once logging runs is kept
    // for loadWarnings().
    int loadConfigSettings(const ustring& path);
    // The defaults again, as a new daemon has them; for tests that run the
    // daemon in process.
    void restoreDefaults();
    // WARNING texts of the loads so far (unreadable file, bounded values).
    std::vector<std::string> loadWarnings() const;

    ustring getPidFilePath() const;
    ustring getLogFilePath() const;
    ustring getLogLevelFilePath() const;
    ustring getCertPath() const;
    ustring getWorkDirName() const;
    ustring getFStatDbPath() const;
    ustring getFilterDbPath() const;
    ustring getHistoryDbPath() const;
    ustring getSystemFilterPath() const;
    ustring getSocketPath() const;
    ustring getUISocketPath() const;
    size_t getWorkerCount() const;
    int getUIPort() const;
    bool isForeground() const;
    unsigned getWatchRetryInterval() const;

    // Whether ui_port leaves room for the command listener above it.
    static bool IsValidUIPort(int port) { return port >= kMinUIPort && port <= kMaxUIPort; }

    // Creates, mode 0700, the private folders of the paths that still hold
    // their default, so that their databases can be made; 0 or -1.
    int preparePrivateFolders() const;

private:
    struct Values {
        ustring pid_file_path = "/var/run/driftvale-daemon.pid";
        ustring log_file_path = "/var/log/driftvale-daemon.log";
        ustring log_level_file_path = "/var/log/driftvale-daemon.debug";
        ustring cert_path;
        ustring work_dir_name = kWorkingDirectoryName;
        ustring fstat_db_path;
        ustring filter_db_path;
        ustring history_db_path;
        ustring system_filter_path;
        size_t worker_count = kDefaultWorkerCount;
        ustring socket_path;
        ustring ui_socket_path;
        int ui_port = 1024;
        bool is_foreground = false;
        unsigned watch_retry_interval = kDefaultWatchRetryInterval;
    };

    static Values Defaults();

    Values values;
    // The private defaults as computed, to tell which paths kept them.
    Values defaults;
    std::vector<std::string> warnings;
    mutable std::mutex lock;
};
