/*
 * Holds the daemon's settings as one set of values behind a mutex, starting from defaults built on
 * the user's home folder and overlaid by a configuration file. Loading changes only the members
 * for which the file has a non-empty value, and records a warning when the file cannot be read or
 * a checked number is out of range. preparePrivateFolders compares the current values with the
 * defaults to see which paths are unchanged, so it belongs after loading. The getters are
 * generated by a macro and return copies taken under the lock.
 */
#include "client/core/daemon-services/settings.h"

#include "lib/config/config.h"
#include "lib/filestatus/file-status-db.h"
#include "lib/fs/fs.h"
#include "lib/util/home-dir.h"

namespace {

// Beside the file-status database that the file-manager extension reads.
const char* const kPrivateDbFolder = "/.Driftvale/data/db";
const char* const kPrivateConfigFolder = "/.Driftvale/data/config";
// Read, write and search for the owner alone, so that other ordinary accounts cannot enter the
// folders.
constexpr unsigned kPrivateFolderMode = 0700;

// "/a/b/c.sqlite" gives "/a/b". A bare name and a file directly under the root, such as
// "/c.sqlite", both give an empty result, which preparePrivateFolders takes as nothing to create.
ustring Folder(const ustring& path)
{
    const std::string s = path.str();
    const size_t slash = s.rfind('/');
    return slash == std::string::npos || slash == 0 ? ustring() : ustring(s.substr(0, slash));
}

} // namespace

Settings& Settings::getInstance()
{
    static Settings instance;
    return instance;
}

// The defaults are copied from values, so values has to be declared first in the class: members
// are initialised in the order of their declaration.
Settings::Settings() : values(Defaults()), defaults(values) {}

Settings::Values Settings::Defaults()
{
    Values v;
    ustring home;
    // An empty home would turn these paths into ones at the root of the file system, such as
    // "/.Driftvale/data/db/filter.sqlite". The three members then stay as Values initialises them.
    if (GetCurrentUserHomePath(home) == 0 && !home.empty()) {
        const std::string db = home.str() + kPrivateDbFolder;
        v.filter_db_path = db + "/filter.sqlite";
        v.history_db_path = db + "/history.sqlite";
        v.system_filter_path = home.str() + kPrivateConfigFolder + "/filter";
    }
    // Left empty without a home folder: "link" then fails instead of
    // writing somewhere shared.
    FileStatusDB::homeDBPath(v.fstat_db_path);
    return v;
}

void Settings::restoreDefaults()
{
    // Computed before the lock is taken, so that looking up the home folder does not hold up the
    // getters. Both sets are then replaced together, which keeps the comparison in
    // preparePrivateFolders meaningful.
    Values fresh = Defaults();
    const std::lock_guard<std::mutex> hold(lock);
    values = fresh;
    defaults = fresh;
    warnings.clear();
}

int Settings::loadConfigSettings(const ustring& path)
{
    // Held for the whole load, so a getter on another thread sees the settings from before or
    // after it, never a half-applied file.
    const std::lock_guard<std::mutex> hold(lock);
    Config config;
    if (config.read(path) != 0) {
        // No member has been assigned yet, so a failed read leaves the values as they were before
        // the call.
        warnings.push_back("cannot read the configuration file '" + path.str() +
                           "' (missing, unreadable or malformed); the defaults are used");
        return -1;
    }
    // operator[] would add an absent key; only present, non-empty values
    // change a member.
    const auto present = [&config](const char* key, ustring& out) {
        for (const auto& [k, v] : config)
            if (k == key && !v.empty()) {
                out = v;
                return true;
            }
        return false;
    };
    // One buffer serves all the keys. It is written only when present returns true, so each use
    // has to stand behind that check.
    ustring text;
    for (const auto& [key, member] :
         {std::pair<const char*, ustring*>{"history_db_path", &values.history_db_path},
          {"fstat_db_path", &values.fstat_db_path},
          {"filter_db_path", &values.filter_db_path},
          {"system_filter_path", &values.system_filter_path},
          {"pid_file_path", &values.pid_file_path},
          {"log_file_path", &values.log_file_path},
          {"log_level_file_path", &values.log_level_file_path},
          {"cert_path", &values.cert_path},
          {"work_dir_name", &values.work_dir_name}})
        if (present(key, text))
            *member = text;
    if (present("worker_count", text)) {
        const int count = config.get_int("worker_count");
        // The task table holds worker_count + 4 tasks: a negative or huge
        // count must not size it.
        if (count < 0 || static_cast<size_t>(count) > kMaxWorkerCount) {
            warnings.push_back("worker_count " + std::to_string(count) + " is outside 0-" +
                               std::to_string(kMaxWorkerCount) + "; " + std::to_string(kDefaultWorkerCount) +
                               " workers are used");
            // Assigned and not merely left alone, because an earlier load may have stored another
            // count.
            values.worker_count = kDefaultWorkerCount;
        } else {
            // The cast keeps the number, since negative counts were turned away above; 0 is
            // accepted and stored as it is.
            values.worker_count = static_cast<size_t>(count);
        }
    }
    if (present("socket_path", text))
        values.socket_path = text;
    if (present("ui_socket_path", text))
        values.ui_socket_path = text;
    if (present("ui_port", text))
        values.ui_port = config.get_int("ui_port");
    // Any other non-empty text, "yes" or "1" for example, switches this off, while an absent or
    // empty key leaves it as it was.
    if (present("is_foreground", text))
        values.is_foreground = text == "true";
    if (present("watch_retry_interval", text)) {
        const int seconds = config.get_int("watch_retry_interval");
        // No interval would retry the kernel's refusals on every round.
        if (seconds < 1) {
            warnings.push_back("watch_retry_interval " + std::to_string(seconds) + " is below 1; " +
                               std::to_string(kDefaultWatchRetryInterval) + " s are used");
            values.watch_retry_interval = kDefaultWatchRetryInterval;
        } else {
            values.watch_retry_interval = static_cast<unsigned>(seconds);
        }
    }
    // A replaced number still counts as success; the caller learns of it only through
    // loadWarnings.
    return 0;
}

std::vector<std::string> Settings::loadWarnings() const
{
    const std::lock_guard<std::mutex> hold(lock);
    // The list grows over repeated loads until restoreDefaults empties it.
    return warnings;
}

int Settings::preparePrivateFolders() const
{
    const std::lock_guard<std::mutex> hold(lock);
    int result = 0;
    for (const auto& [now, initial] :
         {std::pair<const ustring*, const ustring*>{&values.fstat_db_path, &defaults.fstat_db_path},
          {&values.filter_db_path, &defaults.filter_db_path}}) {
        const ustring folder = Folder(*now);
        // A path that the configuration changed gets no folder from here. The loop goes on after a
        // failure, so one folder that cannot be made does not keep the other from being tried, and
        // the result is -1 if either failed.
        if (*now == *initial && !folder.empty() && FSMKDirP(folder, nullptr, false, kPrivateFolderMode) != 0)
            result = -1;
    }
    return result;
}

// The copy is made before the lock is released, so a later load cannot change what the caller
// holds. Two getters lock separately, so their results may come from either side of a load running
// in between.
#define DV_SETTINGS_GETTER(type, name, member)                                                               \
    type Settings::name() const                                                                              \
    {                                                                                                        \
        const std::lock_guard<std::mutex> hold(lock);                                                        \
        return values.member;                                                                                \
    }

// A new setting needs its field in Values, its key in loadConfigSettings, a declaration in the
// class and a line here.
DV_SETTINGS_GETTER(ustring, getPidFilePath, pid_file_path)
DV_SETTINGS_GETTER(ustring, getLogFilePath, log_file_path)
DV_SETTINGS_GETTER(ustring, getLogLevelFilePath, log_level_file_path)
DV_SETTINGS_GETTER(ustring, getCertPath, cert_path)
DV_SETTINGS_GETTER(ustring, getWorkDirName, work_dir_name)
DV_SETTINGS_GETTER(ustring, getFStatDbPath, fstat_db_path)
DV_SETTINGS_GETTER(ustring, getFilterDbPath, filter_db_path)
DV_SETTINGS_GETTER(ustring, getHistoryDbPath, history_db_path)
DV_SETTINGS_GETTER(ustring, getSystemFilterPath, system_filter_path)
DV_SETTINGS_GETTER(ustring, getSocketPath, socket_path)
DV_SETTINGS_GETTER(ustring, getUISocketPath, ui_socket_path)
DV_SETTINGS_GETTER(size_t, getWorkerCount, worker_count)
DV_SETTINGS_GETTER(int, getUIPort, ui_port)
DV_SETTINGS_GETTER(bool, isForeground, is_foreground)
DV_SETTINGS_GETTER(unsigned, getWatchRetryInterval, watch_retry_interval)

#undef DV_SETTINGS_GETTER
