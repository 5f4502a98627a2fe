#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/lib/system-db/client-db-layout.h"
#include "tests/support/temp-dir.h"

namespace updatertest {

// A temporary home folder, made HOME for the life of the object, in which a
// test builds the per-user folder of an earlier release.
class UpdaterHome {
public:
    // base as for TempDir.
    explicit UpdaterHome(const std::string& base = "");
    ~UpdaterHome();
    UpdaterHome(const UpdaterHome&) = delete;
    UpdaterHome& operator=(const UpdaterHome&) = delete;

    // "~/.Driftvale" + rel
    std::string Root(const std::string& rel = "") const { return m_dir.path() + "/.Driftvale" + rel; }
    std::string Data(const std::string& rel = "") const { return Root("/data" + rel); }
    std::string OldData(const std::string& rel = "") const { return Root("/Driftvale-data" + rel); }
    std::string Home(const std::string& rel = "") const { return m_dir.path() + rel; }

private:
    dvtest::TempDir m_dir;
    bool m_had_home;
    std::string m_old_home;
};

// A black list as releases up to 13 wrote it.
extern const char kOldBlackList[];

// Release 12 in the old folder: sessions 1 and 7 and the stray folder "abc"
// have black lists, session 2 only a white list, session 1 an event
// database; an old history database.
void BuildRelease12(const UpdaterHome& home);
// Release 15 in data/: session 3's event database has rows only in its
// -wal, session 8's has no recycle bin table.
void BuildRelease15(const UpdaterHome& home);

// The per-user folder of an old release from 5 to 11 in "Driftvale-data":
// sessions 1 (the home share, its sync folder a symbolic link, an event
// database, all three filter files), 7 (read-only, its event database
// holding a row only in the -wal, a black list), 4294967299 (never used, no
// event database, no conf folder) and the stray folder "abc" (a black
// list only); connection 1 and connection 2, which serves only the unused
// session; settings keys with the proxy and the keys "Proxy_x" and "proxy";
// the old filter and history databases and the forced-hash template of the
// install ("~/.Driftvale/app/conf").
void BuildOldRelease(const UpdaterHome& home, int release);
void BuildRelease5(const UpdaterHome& home);
void BuildRelease10(const UpdaterHome& home);
// The home folder with every link resolved, as the sync folders of an
// upgraded old release name it.
std::string RealHome(const UpdaterHome& home);
extern const char kForceHashTemplate[];
extern const char kProxyPassword[];

// What an upgraded "sys.sqlite" holds. It differs from a new file only where
// the upgrade steps say so: user_is_admin keeps the DEFAULT 0 of the step
// that added it (a new file has 1), and the step from release 15 adds the
// index session_table_node_idx, which a new file lacks. The settings rows are
// those carried forward, in key order.
clientdbtest::DatabaseLayout UpgradedLayout(std::vector<std::pair<std::string, std::string>> key_rows);
// No working copy or journal of the system database is left.
void ExpectNoWorkingCopies(const UpdaterHome& home);

// Creates the folder with its parents.
void MakeDirs(const std::string& path);
// A new database at path (its folder created) from a fixture file's SQL.
// Every "@NAME@" of the SQL is replaced as substitutions say.
void BuildDatabase(const std::string& path, const std::string& fixture,
                   const std::map<std::string, std::string>& substitutions = {});
// Leaves rows in the -wal: the statements run after the WAL was set up, and
// the file is closed without checkpointing them.
void AppendToWal(const std::string& path, const std::string& sql);
bool Exists(const std::string& path);
mode_t ModeOf(const std::string& path);

} // namespace updatertest
