/*
 * Builds the folder pairing widget inside a page that stands in for the wizard, over a temporary
 * home folder and a made-up server. PairingPage first registers a task on one share with the
 * global BHManager, then creates the widget, hands it the server's shares and lays it out. The
 * home folder and the registered task are made once and shared by all pages.
 */
#include "tests/ui-client/ui-client2/gallery/sync-folder.h"

#include <QDir>
#include <QHBoxLayout>
#include <QTemporaryDir>

#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/selective_sync/share-page-policy.h"
#include "ui-client/ui-client2/sync-folder/set-sync-folder.h"

namespace {

// Ties the pieces together: the connection, the task registered on it and the server shown by the
// page carry the same id, by which the task can be matched to the server.
constexpr quint64 kConnection = 77;

// A home with a few folders, one of them with a long name, made once.
QString Home()
{
    static QTemporaryDir dir;
    static const bool made = [] {
        bool ok = true;
        for (const char* folder : {"home/Documents", "home/Driftvale", "home/Music", "home/Photos/2024",
                                   "home/Projects of the whole team for the year", "home/.cache"})
            ok = QDir(dir.path()).mkpath(folder) && ok;
        return ok;
    }();
    static_cast<void>(made);
    // canonicalPath resolves symbolic links, for instance when the system's temporary directory is
    // itself a link. It returns an empty string for a path that does not exist, so the folders
    // must be made first.
    return QDir(dir.path() + "/home").canonicalPath();
}

// A task of the connection on the share "photos", so that it shows in use.
void UsePhotos()
{
    // BHManager lives for the whole process, so the static flag keeps a second page from adding
    // the same connection and task again.
    static const bool added = [] {
        ConnectionEntry conn;
        conn.connection_info.conn_id = kConnection;
        BHManager::getInstance()->addConnectionMember(conn);
        SessionInfo task;
        task.session_id = 1;
        task.conn_id = kConnection;
        // Must be spelled like the "photos" share in PairingPage's list, or no row there would
        // match the task.
        task.share_name = "photos";
        task.sync_folder = "/elsewhere";
        BHManager::getInstance()->addSessionMember(task);
        return true;
    }();
    static_cast<void>(added);
}

// Widget and policy in one object. The three overrides answer with fixed values: row id 0, an
// empty sync folder and 0 for every directory.
class PairingPage : public QWidget, public SharePagePolicy {
public:
    // naming: a new folder's name being typed in the home folder.
    explicit PairingPage(bool running_mode, bool naming = false)
    {
        UsePhotos();
        LocalFolderAccess access = LocalFolderAccess::System();
        // Only the home is replaced; the rest of the access stays that of the system, so the tree
        // starts in the gallery's folder and not in the user's.
        access.home = Home();
        auto* pairing = new SetSyncFolder(running_mode, this, access);
        ServerInfo server;
        server.server_name = "nas.example.com";
        server.conn_id = kConnection;
        // Each pair is a share name and its read-only flag: "docs" is the read-only one, and
        // "music <all>" carries characters that markup would swallow.
        for (const auto& [name, ro] : std::initializer_list<std::pair<const char*, bool>>{
                 {"docs", true}, {"home", false}, {"photos", false}, {"music <all>", false}}) {
            View view;
            view.name = name;
            view.is_ro = ro;
            server.list.push_back(view);
        }
        ConnectionEntry conn;
        conn.connection_info.computer_name = "desk-of-alice";
        pairing->initialize(server, conn);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(pairing);
        if (naming) {
            show();
            // The slot is called by name through the meta-object, which works whatever its access
            // level; renaming the slot would still compile, but this call would then do nothing
            // except print a warning.
            QMetaObject::invokeMethod(pairing, "slotAddNewFolder");
        }
    }
    uint64_t getSessionRowId() override { return 0; }
    ustring getSyncfolder() override { return ustring(); }
    int checkDir(QString) override { return 0; }
};

} // namespace

void AddSyncFolder(GalleryPieces& pieces)
{
    pieces.emplace("sync-folder-first-run", [] { return std::make_unique<PairingPage>(false); });
    pieces.emplace("sync-folder-new-task", [] { return std::make_unique<PairingPage>(true); });
    pieces.emplace("sync-folder-naming", [] { return std::make_unique<PairingPage>(false, true); });
}
