/*
 * Builds gallery pieces that show the control centre filled with invented servers and tasks. Seed
 * puts these into a temporary database and the shared model, and Centre makes a window and reports
 * each server and task to it through the window's own signals. Chosen selects a task row on top of
 * that, and Over lays a message sheet on the result. AddControlCenter registers the pieces as
 * functions, so nothing is seeded until the first of them is made. Database, model and general
 * options outlive a piece, and the next one starts from them.
 */
#include "tests/ui-client/ui-client2/gallery/control-center.h"

#include <QDir>
#include <QListWidget>
#include <QTableWidget>
#include <QTemporaryDir>

#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/component/quil-mask.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"
#include "ui-client/ui-client2/control-center/control-center-dialog.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/pause-cache.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

// One row of the task table. The status and error are plain numbers that Seed casts to the
// SessionObj enums, so they must follow any change to those. The folder is relative to the home
// folder.
struct Task {
    const char* share;
    const char* folder;
    int session_status;
    int session_err;
    bool read_only;
};

struct Server {
    const char* name;
    int connection_status;
    int connection_err;
    std::vector<Task> tasks;
};

// Every state a row shows, over two servers; the second has lost its
// connection.
const std::vector<Server>& Servers()
{
    // Status and error are set separately: "old-nas" has status 0 with error -6, "projects" status
    // 1 with error -3. The long "photos" folder tries a row with more path than usual.
    static const std::vector<Server> servers{
        {"nas.example.com:5001",
         0,
         0,
         {{"home", "Driftvale/home", 1, 0, false},
          {"photos", "Pictures/holidays of the whole family, summer and winter, all years", 2, 0, false},
          {"music", "Music", 3, 0, false},
          {"manuals", "Documents/manuals", 1, 0, true},
          {"projects", "work/projects", 1, -3, false}}},
        {"backup-box", 1, -1, {{"archive", "archive", 1, 0, false}}},
        {"old-nas", 0, -6, {{"docs", "Documents", 1, 0, false}}},
    };
    return servers;
}

// Copies taken after storing, so they carry the ids that Centre needs to report them.
struct Seeded {
    std::vector<ConnectionEntry> servers;
    std::vector<SessionInfo> tasks;
};

// The servers and their tasks stored and in the model, once per run.
const Seeded& Seed()
{
    // Static and declared before the seeded data, so the folder holding the database file lasts
    // until the program ends.
    static const QTemporaryDir dir;
    static const Seeded seeded = [] {
        Seeded made;
        // The database has to be open before the entries below can be stored in it.
        SystemDB::initialize((dir.path() + "/sys.sqlite").toStdString());
        SystemSettings::initialize();
        for (const Server& server : Servers()) {
            ConnectionEntry entry;
            entry.connection_info.server_name = server.name;
            // Every server gets the same local address and port; the name and the id tell them
            // apart.
            entry.connection_info.server_ip = "127.0.0.1";
            entry.connection_info.server_port = 1;
            SystemDB::setConnectionEntry(entry.connection_info, entry.proxy_info, entry.tunnel_info);
            // Read only after the entry is stored, as the code counts on that call to fill in the
            // id. The model calls below find the server by it.
            const quint64 conn_id = entry.connection_info.conn_id;
            BHManager::getInstance()->addConnectionMember(entry);
            BHManager::getInstance()->setConnectionStatus(
                conn_id, static_cast<ConnectionObj::ConnectionStatus>(server.connection_status));
            BHManager::getInstance()->setConnectionError(
                conn_id, static_cast<ConnectionObj::ConnectionError>(server.connection_err));
            made.servers.push_back(entry);
            for (const Task& task : server.tasks) {
                SessionInfo info;
                info.share_name = task.share;
                // Turns "Music" into the home path followed by "/Music/", with the closing slash.
                info.sync_folder = (QDir::homePath() + "/" + task.folder + "/").toStdString();
                info.conn_id = conn_id;
                info.is_read_only = task.read_only;
                // Storing comes first here too: the session_id used by the model, the pause cache
                // and the copy is expected to be set by this call.
                SystemDB::addNewSessionInfo(info);
                BHManager::getInstance()->addSessionMember(info);
                BHManager::getInstance()->setSessionStatus(
                    info.session_id, static_cast<SessionObj::SessionStatus>(task.session_status));
                BHManager::getInstance()->setSessionError(
                    info.session_id, static_cast<SessionObj::SessionError>(task.session_err));
                PauseCache::getInstance()->addSession(conn_id, info.session_id);
                made.tasks.push_back(info);
            }
        }
        return made;
    }();
    return seeded;
}

// The centre shown with every server and task reported, on page `page`.
std::unique_ptr<ControlCenterDialog> Centre(bool tutorial, int page = 0)
{
    const Seeded& seeded = Seed();
    // Written on every call because the option outlasts the window. The pieces are made in order
    // of name, so the unlink piece, which follows the tutorial one, has to switch it off again.
    GeneralOptions options = SystemSettings::getGeneralOption();
    options.show_tutorial = tutorial;
    SystemSettings::setGeneralOption(options);
    auto centre = std::make_unique<ControlCenterDialog>();
    centre->show();
    // Servers are reported before tasks, so that the block a task goes into is there when the task
    // arrives. The status update comes last, once the row exists.
    for (const ConnectionEntry& server : seeded.servers)
        emit centre->sigAddBH_StartToSyncTaskPage(server);
    for (const SessionInfo& task : seeded.tasks) {
        emit centre->sigAddSession_StartToBHWidget(task);
        centre->slotUpdateSessionStatus_StartFromDaemonManager(task.session_id);
    }
    // The section list is the window's one list of its own.
    centre->findChild<QListWidget*>(QString(), Qt::FindDirectChildrenOnly)->setCurrentRow(page);
    return centre;
}

// The centre with the first task chosen.
std::unique_ptr<ControlCenterDialog> Chosen()
{
    std::unique_ptr<ControlCenterDialog> centre = Centre(false);
    // The first block's table, the first whose rows are tasks.
    for (QTableWidget* table : centre->findChildren<QTableWidget*>()) {
        // An empty table or one without a widget in its first cell is passed over, and the null
        // test must stay ahead of inherits. The class is matched by its name as text, so renaming
        // SessionWidget would leave no row chosen without an error.
        if (table->rowCount() > 0 && table->cellWidget(0, 0) &&
            table->cellWidget(0, 0)->inherits("SessionWidget")) {
            table->setCurrentCell(0, 0);
            break;
        }
    }
    return centre;
}

// A sheet over the centre with a chosen row, shown without its loop.
std::unique_ptr<QWidget> Over(QuilMessageSheet::MessageType type, int text)
{
    std::unique_ptr<ControlCenterDialog> centre = Chosen();
    // The centre is the sheet's parent and deletes it, so returning the centre is enough to keep
    // both alive.
    auto* sheet = new QuilMessageSheet(type, StrTable::LoadStr(text), centre.get());
    QuilMask::createMask(sheet, centre.get());
    sheet->show();
    return centre;
}

} // namespace

// Assigns by name, so a piece already registered under one of these names would be replaced. The
// second argument to Centre is the row of the section list: 0 for the tasks, then 1 to 3 for the
// log, the downloads and the settings.
void AddControlCenter(GalleryPieces& pieces)
{
    pieces["control-centre-tutorial"] = [] { return std::unique_ptr<QWidget>(Centre(true)); };
    pieces["control-centre-tasks"] = [] { return std::unique_ptr<QWidget>(Centre(false)); };
    pieces["control-centre-chosen"] = [] { return std::unique_ptr<QWidget>(Chosen()); };
    pieces["control-centre-log"] = [] { return std::unique_ptr<QWidget>(Centre(false, 1)); };
    pieces["control-centre-downloads"] = [] { return std::unique_ptr<QWidget>(Centre(false, 2)); };
    pieces["control-centre-settings"] = [] { return std::unique_ptr<QWidget>(Centre(false, 3)); };
    pieces["control-centre-delete"] = [] {
        return Over(QuilMessageSheet::Confirming, StrTable::session_unlink_confirm_msg);
    };
    pieces["control-centre-unlink"] = [] {
        return Over(QuilMessageSheet::Confirming, StrTable::msg_confirm_unlink);
    };
    pieces["control-centre-applying"] = [] {
        return Over(QuilMessageSheet::Processing, StrTable::manage_setting_applying);
    };
}
