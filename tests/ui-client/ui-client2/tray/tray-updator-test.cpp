// The tray updater's passes over the real system and history databases of
// a temporary root, with the clock of the balloon window in the test's hand.
#include "ui-client/ui-client2/tray/tray-updator.h"

#include <sqlite3.h>

#include <QApplication>
#include <QSignalSpy>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "lib/history-db/history-db.h"
#include "lib/system-db/system-db.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/tray/tray-state.h"

namespace {

using namespace std::chrono_literals;
using Status = SystemInfoManager::SystemStatus;

int CountRows(const std::string& db_path)
{
    sqlite3* db = nullptr;
    int count = -1;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "select count(*) from history_table", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        count = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return count;
}

class TrayUpdatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SystemDB::initialize(ustring((m_dir / "sys.sqlite").c_str())), 0);
        ASSERT_EQ(HistoryDB::getInstance().initialize(ustring(History().c_str())), 0);
        SessionInfo task;
        task.sync_folder = "/home/u/sync";
        ASSERT_EQ(SystemDB::addNewSessionInfo(task), 0);
        m_task = task.session_id;
        for (FileEventQ2* list :
             {SystemInfoManager::getRecentFileList(), SystemInfoManager::getErrorFileList()})
            list->clear();
    }
    void TearDown() override
    {
        HistoryDB::getInstance().destroy();
        SystemDB::destroy();
    }
    std::string History() const { return m_dir / "history.sqlite"; }
    void Recent(const std::string& path, DriftvaleClient::FileAction action = DriftvaleClient::FA_DOWNLOAD,
                const std::string& opt = "")
    {
        FileEvent event;
        event.m_session_id = m_task;
        event.m_path = ustring(path.c_str());
        event.m_opt = ustring(opt.c_str());
        event.m_action = action;
        event.m_report_time = 1700000000;
        SystemInfoManager::getRecentFileList()->push(event);
    }
    void Pass(Status status)
    {
        SystemInfoManager::getInstance()->setSysStatus(status);
        m_updator.updateAllStatus();
    }

    dvtest::TempDir m_dir;
    quint64 m_task = 0;
    SysTray m_tray;
    TrayState m_state{m_tray, [] { return GeneralOptions{}; }};
    QStringList m_emblems;
    std::chrono::steady_clock::time_point m_now{};
    TrayUpdator m_updator{m_state, [this](const QString& file, const QString&) { m_emblems.append(file); },
                          [this] { return m_now; }};
};

// A burst of recent files: the list keeps the twenty newest, each inside the
// task gets its history row, emblem and popup row, and a path that leaves
// the task folder once cleaned (a rename's new name too) is dropped.
TEST_F(TrayUpdatorTest, ABurstWritesEveryRowAndNoPathLeavesTheTask)
{
    QSignalSpy recent(&m_updator, &TrayUpdator::addTrayRecentFile_StartToClientManager);
    for (int i = 0; i < 25; ++i)
        Recent("/f" + std::to_string(i) + ".txt");
    Recent("/../../etc/passwd");
    Recent("/a.txt", DriftvaleClient::FA_RENAME_LOCAL, "/../outside.txt");
    Recent(std::string("/") + std::string(5000, 'n'));
    Recent("/bad-\xff\xfe.txt");
    Pass(SystemInfoManager::SYS_UPTODATE);

    EXPECT_EQ(CountRows(History()), 27);
    EXPECT_EQ(m_emblems.size(), 27);
    EXPECT_FALSE(m_emblems.filter("passwd").size() + m_emblems.filter("outside").size());
    ASSERT_EQ(recent.size(), 27);
    EXPECT_EQ(recent.first().at(1).toString(), "/home/u/sync/f0.txt");
    EXPECT_EQ(recent.last().at(1).toString(), QString::fromUtf8("/home/u/sync/bad-\xff\xfe.txt"));
    EXPECT_EQ(SystemInfoManager::getRecentFileList()->numOfItem(), 0);
}

// The balloon sums the files up at most every 15 s while syncing, and at
// once when the client is up to date again.
TEST_F(TrayUpdatorTest, TheBalloonComesEveryFifteenSecondsWhileSyncingAndAtOnceWhenUpToDate)
{
    QSignalSpy balloons(&m_updator, &TrayUpdator::sigReadyshowMessage_StartToClientManager);
    QSignalSpy syncing(&m_updator, &TrayUpdator::sigReadyToSetTraySyncing_StartToClientManager);
    Pass(SystemInfoManager::SYS_SYNCING);
    Recent("/a.txt");
    Recent("/b.txt");
    m_now += 10s;
    Pass(SystemInfoManager::SYS_SYNCING);
    EXPECT_EQ(balloons.size(), 0);
    m_now += 6s;
    Pass(SystemInfoManager::SYS_SYNCING);
    ASSERT_EQ(balloons.size(), 1);
    EXPECT_EQ(balloons.at(0), (QVariantList{"Driftvale Backup", "Updated 2 files.", 1000}));
    // The pass after the next two refreshes the count.
    Pass(SystemInfoManager::SYS_SYNCING);
    EXPECT_EQ(syncing.size(), 2);

    Recent("/gone.txt", DriftvaleClient::FA_REMOVE_LOCAL);
    m_now += 1s;
    Pass(SystemInfoManager::SYS_UPTODATE);
    ASSERT_EQ(balloons.size(), 2);
    EXPECT_EQ(balloons.at(1).at(1).toString(), "File deleted:gone.txt");
}

// What each status puts in the tray on a change, and nothing while it stays.
TEST_F(TrayUpdatorTest, AChangedStatusSendsItsStateOnceAndAnUnknownOneFollowsThePauseCache)
{
    QSignalSpy errors(&m_updator, &TrayUpdator::sigReadyToSetTrayError_StartToClientManager);
    QSignalSpy paused(&m_updator, &TrayUpdator::sigReadyToSetTrayPause_StartToClientManager);
    QSignalSpy transfers(&m_updator, &TrayUpdator::sigUpdateFileProcess_StartToClientManager);
    Pass(SystemInfoManager::SYS_ERR_AUTH);
    Pass(SystemInfoManager::SYS_ERR_AUTH);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.at(0), (QVariantList{"Authentication error", "Paused", true, true}));
    EXPECT_EQ(transfers.size(), 2);
    // No connection cached: all of them are paused.
    Pass(SystemInfoManager::SYS_UNKNOWN);
    EXPECT_EQ(paused.size(), 1);
    EXPECT_EQ(transfers.size(), 2);
    // No handler: nothing sent, but the transfer list still goes.
    Pass(SystemInfoManager::SYS_STOP);
    EXPECT_EQ(transfers.size(), 3);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The tray's menu needs a widget application; no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    StrTable::InitStrTable();
    return RUN_ALL_TESTS();
}
