#pragma once

#include <sys/types.h>

#include <string>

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

// Creates the folder with its parents.
void MakeDirs(const std::string& path);
// A new database at path (its folder created) from a fixture file's SQL.
void BuildDatabase(const std::string& path, const std::string& fixture);
// Leaves rows in the -wal: the statements run after the WAL was set up, and
// the file is closed without checkpointing them.
void AppendToWal(const std::string& path, const std::string& sql);
bool Exists(const std::string& path);
mode_t ModeOf(const std::string& path);

} // namespace updatertest
