/*
 * Checks how the folders, filter lists and databases of a session are prepared and removed, on
 * real files below a temporary install root. PrepareSessionEnv() makes the folders and copies the
 * default lists, keeps what a later start finds, and gives up the database folder when the event
 * database is damaged. RemoveSessionEnv() takes away the folder, the rows and the pending wish.
 * The fixture sets the process-wide install root, so its path helpers and the code under test meet
 * in the same tree, and SQLite is used directly to build, damage and lock the databases.
 */
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "lib/client-updater/filter-db-util.h"
#include "lib/system-db/system-db.h"
#include "tests/support/exec-sql.h"
#include "tests/support/log-capture.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/model/session-env.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"

namespace {

using dvtest::ExecSql;
using dvtest::ReadFile;
using dvtest::TempDir;
using dvtest::WriteFile;

bool Exists(const std::string& path)
{
    // lstat() does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

const char* const kLists[] = {"blacklist.filter", "whitelist.filter", "force-hash-check-list.filter"};

// An install root with default lists of its own and sessions under it.
class SessionEnvTest : public ::testing::Test {
protected:
    SessionEnvTest()
    {
        // EXPECT is used because the fatal ASSERT macros return from the function, which does not
        // compile in a constructor.
        EXPECT_EQ(
            system(("mkdir -p '" + (root / "Driftvale.app/conf") + "' '" + (root / "data/db") + "'").c_str()),
            0);
        for (const char* name : kLists)
            WriteFile(root / (std::string("Driftvale.app/conf/") + name),
                      std::string("[Version]\n# ") + name + "\n");
        SetInstallRoot(root.path());
        // Keeps the test with a locked database short; the destructor sets 300000 again, as the
        // value is process-wide.
        SetSessionDBBusyTimeout(200);
        info.session_id = 5;
        info.sync_folder = sync / "folder";
    }
    ~SessionEnvTest() override
    {
        SetInstallRoot("");
        SetSessionDBBusyTimeout(300000);
    }

    std::string Session(const std::string& rel = "") const { return root / ("data/session/5" + rel); }
    std::string EventDB() const { return Session("/db/event-db.sqlite"); }
    std::string FilterDB() const { return root / "data/db/filter.sqlite"; }

    // A sound event database with a row, as the daemon leaves it.
    void MakeEventDB() const
    {
        WriteFile(EventDB(), "");
        // The path has to be free: over the sound database of an earlier call, CREATE TABLE would
        // fail because event_table exists.
        unlink(EventDB().c_str());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(EventDB().c_str(), &db), SQLITE_OK);
        sqlite3_close(db);
        ExecSql(EventDB(), "CREATE TABLE event_table(id INTEGER PRIMARY KEY, path TEXT);"
                           "INSERT INTO event_table(path) VALUES('/a');");
    }
    size_t FilterRows() const
    {
        sqlite3* db = nullptr;
        // Opened read-only and without the create flag, so that counting never makes a database
        // that was missing.
        sqlite3_open_v2(FilterDB().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM filter_table WHERE sess_id = 5", -1, &stmt, nullptr);
        // 99 stands for "could not count". If the file or table is missing, the prepare fails and
        // the step gives no row, which must not pass for the 0 rows some cases expect.
        const size_t n =
            sqlite3_step(stmt) == SQLITE_ROW ? static_cast<size_t>(sqlite3_column_int(stmt, 0)) : 99;
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return n;
    }

    // Both folders are members, so they exist before the constructor's body runs and go after the
    // destructor's body has reset the install root.
    TempDir root;
    TempDir sync;
    SessionInfo info;
};

TEST_F(SessionEnvTest, AFirstStartMakesTheFoldersAndCopiesTheListsWhichLaterStartsKeep)
{
    PrepareSessionEnv(info, true, true);
    for (const char* name : kLists)
        EXPECT_EQ(ReadFile(Session("/conf/") + name),
                  ReadFile(root / (std::string("Driftvale.app/conf/") + name)));
    EXPECT_TRUE(Exists(Session("/db")));
    EXPECT_FALSE(Exists(EventDB()));
    EXPECT_TRUE(Exists(sync / "folder"));
    // The call writes the resolved path back into info, so a caller must expect sync_folder to
    // change.
    EXPECT_EQ(info.sync_folder, ustring(dvtest::RealPath(sync / "folder")));
    EXPECT_TRUE(Exists(FilterDB())) << "the white-list default went in";

    WriteFile(Session("/conf/blacklist.filter"), "[Version]\n# mine\n");
    PrepareSessionEnv(info, false, false);
    EXPECT_EQ(ReadFile(Session("/conf/blacklist.filter")), "[Version]\n# mine\n");
}

TEST_F(SessionEnvTest, OnlyADamagedEventDatabaseCostsTheDatabaseFolder)
{
    PrepareSessionEnv(info, false, true);
    struct Case {
        // The damage function gets the path of the event database; kept says whether the database
        // folder and the filter rows survive the next start.
        const char* what;
        void (*damage)(const std::string& path);
        bool kept;
    } cases[] = {
        {"sound", [](const std::string&) {}, true},
        {"size 0", [](const std::string& path) { WriteFile(path, ""); }, false},
        {"random bytes", [](const std::string& path) { WriteFile(path, std::string(8192, '\x5a')); }, false},
        {"missing", [](const std::string& path) { unlink(path.c_str()); }, false},
        {"pages overwritten",
         [](const std::string& path) {
             std::string bytes = ReadFile(path);
             // The first 4096 bytes stay, which at SQLite's usual page size is the page with the
             // header and schema. The damage thus lies in the later pages: byte 4096 becomes 0
             // (28672 modulo 256), byte 4097 becomes 7.
             for (size_t i = 4096; i < bytes.size(); ++i)
                 bytes[i] = static_cast<char>(i * 7);
             WriteFile(path, bytes);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built again in each round, since the round before may have damaged the database or lost
        // it with its folder.
        MakeEventDB();
        // A file that PrepareSessionEnv() has no reason to touch by itself: it vanishes if the
        // whole folder is removed, even when the folder is made again.
        WriteFile(Session("/db/sign-marker"), "x");
        ASSERT_EQ(InsertWhiteListDBDefaultValue(FilterDB(), 5), 0);
        ExecSql(FilterDB(), "INSERT INTO filter_table VALUES(5, 1, 3, 'x')");
        c.damage(EventDB());
        PrepareSessionEnv(info, false, false);
        EXPECT_EQ(Exists(Session("/db/sign-marker")), c.kept);
        EXPECT_EQ(FilterRows(), c.kept ? 1u : 0u);
        EXPECT_TRUE(Exists(Session("/db"))) << "made again";
        // Otherwise the row kept in the "sound" case would still be there when the next round
        // inserts the same one.
        ExecSql(FilterDB(), "DELETE FROM filter_table");
    }
}

TEST_F(SessionEnvTest, AnEventDatabaseUnderAnotherWritersLockIsKept)
{
    dvtest::LogCapture log("daemon_mgr_debug=7\n");
    PrepareSessionEnv(info, false, true);
    MakeEventDB();
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(EventDB().c_str(), &writer), SQLITE_OK);
    // An exclusive transaction shuts out readers as well, so the integrity check gets SQLITE_BUSY
    // (5) once the short timeout has passed.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; INSERT INTO event_table(path) VALUES('/b');", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // 1 means that the check could not be made, 0 that the database is sound. The start below must
    // not take the former for damage, or a busy database would be deleted.
    EXPECT_EQ(DBIntegrityCheck(ustring(EventDB())), 1);
    PrepareSessionEnv(info, false, false);
    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    EXPECT_TRUE(Exists(EventDB()));
    EXPECT_EQ(DBIntegrityCheck(ustring(EventDB())), 0);
    EXPECT_TRUE(log.Has("database is locked (5)")) << log.Text();
}

TEST_F(SessionEnvTest, RemovingASessionTakesItsRowItsFilterRowsAndItsFolder)
{
    ASSERT_EQ(SystemDB::initialize(ustring(root / "data/db/sys.sqlite")), 0);
    SessionInfo stored = info;
    stored.session_id = 0;
    stored.share_name = "home";
    stored.conn_id = 1;
    ASSERT_EQ(SystemDB::addNewSessionInfo(stored), 0);
    // addNewSessionInfo() puts the id of the new row into stored. The folder is therefore built
    // from that id below, as Session() is fixed to session 5.
    info.session_id = stored.session_id;
    PrepareSessionEnv(info, false, true);
    ASSERT_EQ(InsertWhiteListDBDefaultValue(FilterDB(), info.session_id), 0);
    const std::string folder = root / ("data/session/" + std::to_string(info.session_id));
    EXPECT_TRUE(Exists(folder));

    // RemoveSessionEnv() works on the process-wide cache. The pause entered here makes the later
    // PC_NORMAL tell something, since an id without a wish reads the same.
    PauseCache::getInstance()->addSession(1, info.session_id);
    PauseCache::getInstance()->setSession(info.session_id, PauseCache::PC_PAUSE);
    EXPECT_EQ(RemoveSessionEnv(info.session_id), 0);
    EXPECT_FALSE(Exists(folder));
    EXPECT_EQ(PauseCache::getInstance()->sessionState(info.session_id), PauseCache::PC_NORMAL);
    SessionInfo read;
    // A session without a row is no error: the call returns 0 and the id 0 marks that nothing was
    // found.
    EXPECT_EQ(SystemDB::getSessionInfoBySessionID(info.session_id, read), 0);
    EXPECT_EQ(read.session_id, 0u) << "no row";
    EXPECT_EQ(RemoveSessionEnv(info.session_id), 0) << "a folder that is gone already";
    SystemDB::destroy();
}

} // namespace
