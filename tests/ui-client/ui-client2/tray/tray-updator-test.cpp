// The tray updater's passes over the real system and history databases of
// a temporary root, with the clock of the balloon window in the test's hand.
#include "ui-client/ui-client2/tray/tray-updator.h"

#include <sqlite3.h>

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTableWidget>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "lib/history-db/history-db.h"
#include "lib/system-db/system-db.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/popup/recently-file-entry.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/tray/tray-state.h"

namespace {

using namespace std::chrono_literals;
using Status = SystemInfoManager::SystemStatus;

void Pointer(QWidget* on, QEvent::Type type)
{
    QEvent event(type);
    QApplication::sendEvent(on, &event);
}

// The popup's recent rows, top first, a line each as a reader sees it: the
// path, the change on its icon and how long ago.
std::string RecentRows(const TrayMenu& menu)
{
    QStringList rows;
    const QTableWidget& table = *menu.findChildren<QTableWidget*>().at(0);
    for (int row = 0; row < table.rowCount(); ++row) {
        const auto* entry = qobject_cast<const RecentlyFileEntry*>(table.cellWidget(row, 0));
        QString text = entry->fullPath();
        for (const QLabel* label : entry->findChildren<QLabel*>())
            text += " | " + label->toolTip();
        rows.append(text + " | " + table.item(row, 0)->data(Qt::AccessibleDescriptionRole).toString());
    }
    return rows.join('\n').toStdString();
}

// The first row the query gives, its columns joined by "|"; empty for none.
std::string FirstRow(const std::string& db_path, const char* sql)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    std::string row;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(stmt); ++column) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            row += (column > 0 ? "|" : "") + std::string(text != nullptr ? text : "");
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return row;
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
                const std::string& opt = "", uint32_t time = 1700000000, bool is_dir = false)
    {
        FileEvent event;
        event.m_session_id = m_task;
        event.m_path = ustring(path.c_str());
        event.m_opt = ustring(opt.c_str());
        event.m_action = action;
        event.m_report_time = time;
        event.m_is_dir = is_dir;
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

// A burst of recent files: each inside the task gets its history row (a
// rename's with both paths) and emblem, the popup its twenty newest, and a
// path that leaves the task folder once cleaned (a rename's new name too)
// is dropped.
TEST_F(TrayUpdatorTest, ABurstWritesEveryRowAndNoPathLeavesTheTask)
{
    Recent("/docs/old.txt", DriftvaleClient::FA_RENAME_LOCAL, "/docs/new.txt");
    for (int i = 0; i < 25; ++i)
        Recent("/f" + std::to_string(i) + ".txt");
    Recent("/../../etc/passwd");
    Recent("/a.txt", DriftvaleClient::FA_RENAME_LOCAL, "/../outside.txt");
    Recent(std::string("/") + std::string(5000, 'n'));
    Recent("/bad-\xff\xfe.txt");
    Pass(SystemInfoManager::SYS_UPTODATE);

    EXPECT_EQ(FirstRow(History(), "select count(*) from history_table"), "28");
    EXPECT_EQ(FirstRow(History(), "select name, action, is_dir, sync_folder, path, opt from history_table "
                                  "order by id"),
              "new.txt|" + std::to_string(DriftvaleClient::FA_RENAME_LOCAL) +
                  "|0|sync|/home/u/sync/docs/old.txt|/home/u/sync/docs/new.txt");
    EXPECT_EQ(FirstRow(History(), "select name, action, opt, update_time from history_table where name = "
                                  "'f3.txt'"),
              "f3.txt|" + std::to_string(DriftvaleClient::FA_DOWNLOAD) + "||1700000000");
    EXPECT_EQ(m_emblems.size(), 28);
    EXPECT_FALSE(m_emblems.filter("passwd").size() + m_emblems.filter("outside").size());
    const QStringList shown = m_tray.popup().recentPaths();
    ASSERT_EQ(shown.size(), TrayMenu::kRowLimit);
    EXPECT_EQ(shown.front(), QString::fromUtf8("/home/u/sync/bad-\xff\xfe.txt"));
    EXPECT_EQ(shown.back(), "/home/u/sync/f7.txt");
    EXPECT_EQ(SystemInfoManager::getRecentFileList()->numOfItem(), 0);
}

// A burst of hundreds of files, paths coming back with other changes
// among them, under the pointer or not, over several passes: the popup fed
// what the updater sends shows the rows, in order, that adding every file
// of the burst in turn leaves, and the burst is not a queued call a file.
TEST_F(TrayUpdatorTest, ThePopupShowsWhatEveryFileOfABurstWouldLeaveThere)
{
    const DriftvaleClient::FileAction actions[] = {DriftvaleClient::FA_DOWNLOAD, DriftvaleClient::FA_UPLOAD,
                                                   DriftvaleClient::FA_REMOVE_LOCAL};
    for (const bool pointer_over : {false, true}) {
        SCOPED_TRACE(pointer_over ? "under the pointer" : "pointer away");
        TrayMenu shown;
        TrayMenu every_file;
        int sent = 0;
        QObject::connect(&m_updator, &TrayUpdator::addTrayRecentFile_StartToClientManager, &shown,
                         [&](const ustring& name, const QString& path, DriftvaleClient::FileAction action,
                             const QDateTime& time) {
                             shown.addRecentlyChangeFile(QString::fromUtf8(name.c_str()), path, action, time);
                             ++sent;
                         });
        for (TrayMenu* menu : {&shown, &every_file}) {
            for (int i = 0; i < 8; ++i)
                menu->addRecentlyChangeFile(QString("old%1").arg(i), QString("/home/u/sync/old%1").arg(i),
                                            DriftvaleClient::FA_DOWNLOAD, QDateTime::fromTime_t(1600000000));
            if (pointer_over)
                Pointer(menu, QEvent::Enter);
        }
        // Passes of 600, 30 and 7 files: 45 paths with repeats, a file
        // from before the pass among them, each pass ending on three paths
        // in turn; the last pass's files fewer than the popup holds. Every
        // tenth is a folder, which the popup never lists.
        int file = 0;
        for (const int burst : {600, 30, 7}) {
            for (int i = 0; i < burst; ++i, ++file) {
                const int path = i >= burst - 12 ? i % 3 : (file * 7 + file / 13) % 45;
                const std::string name = path == 44 ? "old3" : "f" + std::to_string(path);
                const auto action = actions[file % 3];
                const uint32_t time = 1500000000 + static_cast<uint32_t>(file) * 86400;
                const bool is_dir = file % 10 == 9;
                Recent("/" + name, action, "", time, is_dir);
                if (!is_dir)
                    every_file.addRecentlyChangeFile(QString::fromStdString(name),
                                                     QString::fromStdString("/home/u/sync/" + name), action,
                                                     QDateTime::fromTime_t(time));
            }
            Pass(SystemInfoManager::SYS_SYNCING);
            ASSERT_EQ(RecentRows(shown), RecentRows(every_file));
        }
        EXPECT_LE(sent, 3 * 2 * TrayMenu::kRowLimit);
        for (TrayMenu* menu : {&shown, &every_file})
            Pointer(menu, QEvent::Leave);
        EXPECT_EQ(RecentRows(shown), RecentRows(every_file));
        // Files held back under the pointer are only the newest, repeats
        // among them.
        if (!pointer_over)
            EXPECT_EQ(shown.recentPaths().size(), TrayMenu::kRowLimit);
    }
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
