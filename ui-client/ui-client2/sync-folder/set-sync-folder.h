#pragma once

#include <cstdint>
#include <list>

#include <QAbstractItemView>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "include/system-db-data.h"
#include "lib/filterlist/black-list2.h"
#include "lib/server-protocol/proto-records.h"
#include "ui-client/ui-client2/selective_sync/share-page-policy.h"
#include "ui-client/ui-client2/sync-folder/local-folders.h"
#include "ustring/ustring.h"

class FileSystemTreeWidgetItem;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class QuilFolderChooser;
class QuilTreeWidget;

// The server and its shares that the pairing widget offers.
struct ServerInfo {
    QString server_name;  // the server pane's title
    quint64 conn_id = 0;  // the connection whose tasks already use shares
    std::list<View> list; // the shares in display order (name, is_ro)
};

// The two panes in which the user pairs one local folder with one share of
// a server when a sync task is set up: a local tree read one level at a
// time as it is opened, in which folders can be made (the pane's button)
// and renamed (F2) in place, and the server's shares. A folder that cannot
// become a sync folder (checkDir) is grey and cannot be chosen, and a
// share a task of this connection already syncs cannot be chosen either.
//
// The host page (the parent) must implement SharePagePolicy: the task id,
// folder and filter of the selective-sync dialog opened from here reach it
// through this widget. Main thread only.
class SetSyncFolder : public QWidget, public SharePagePolicy {
    Q_OBJECT
public:
    // running_mode: true in every wizard mode but the first run, where the
    // home folder is shown opened.
    SetSyncFolder(bool running_mode, QWidget* parent, LocalFolderAccess access = LocalFolderAccess::System());
    ~SetSyncFolder() override;

    // (Re)builds both panes; both choices start empty. The local pane is
    // titled with the connection's computer name, the server pane with
    // info.server_name.
    void initialize(const ServerInfo& info, const ConnectionEntry& conn);

    const QString& getLocalSyncPath() const { return m_local_sync_path; }
    const QString& getServerSyncPath() const { return m_server_sync_path; }
    bool isPairingReady() const { return !m_local_sync_path.isEmpty() && !m_server_sync_path.isEmpty(); }

    // SharePagePolicy, forwarded to the host page but for checkDir: the
    // dialog reads the host's kept filter through copyFilter.
    uint64_t getSessionRowId() override;
    ustring getSyncfolder() override;
    void updateFilter(const BlackList2& filter) override;
    void copyFilter(BlackList2& filter) override { loadFilterFromParent(filter); }
    void loadFilterFromParent(BlackList2& filter);

    // 0 when dir may become a sync folder; 1 it is, holds or lies inside a
    // task's folder; 2 it cannot be read and written; 4 it is no folder
    // (a link, a file). A folder that does not exist yet gives 0.
    int checkDir(QString dir) override;

    // Selects the local folder path, opening the tree along it.
    void focusLocalPath(const QString& path, QAbstractItemView::ScrollHint hint);

    QuilTreeWidget* localTree() const { return m_local_tree; }
    QuilTreeWidget* serverTree() const { return m_server_tree; }

signals:
    void sigLocalItemChanged_StartToWizard();
    void sigServerItemChanged_StartToWizard();
    void sigShowHint_StartToWizard();
    void sigGetSvrFolderList(quint64 session_id, ustring path);
    void sigReturnSvrFolderList(quint64 session_id, ustring path, int error, std::list<ustring> names);
    void sigFilterChanged_StartToWizard();

public slots:
    void slotShowSelectiveSyncDialog_StartFromWizard(bool check_default_filter);

private slots:
    void slotLocalItemExpanded(QTreeWidgetItem* item);
    void slotLocalItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void slotServerItemChanged();
    void slotCheckMountPoint();
    void slotAddNewFolder();
    void slotKeyPressed(QKeyEvent* event);
    void slotEditingItemClosed();

private:
    void initializeLocalTree(const QString& computer_name);
    void initializeServerTree(const ServerInfo& info);
    void initializeLocalDrives();
    void initializeServerFolder(const ServerInfo& info);
    void focusServerPath();
    void loadLocalChildren(FileSystemTreeWidgetItem* item);
    void insertSubItemToLocalTree(FileSystemTreeWidgetItem* parent);
    void insertFakeSubItem(FileSystemTreeWidgetItem* item);
    // checkDir; may_conflict false when the task query is known to answer no.
    int checkFolder(const QString& dir, bool may_conflict) const;
    bool isTaskFolderConflict(const QString& dir) const;
    void markChecked(FileSystemTreeWidgetItem* item, bool may_conflict);
    void makeItemVisible(QTreeWidget* tree, QTreeWidgetItem* item);
    QString getNextNewDriftvaleFolderName(const QTreeWidgetItem* parent) const;
    void editLocalItem();
    void processEditingItemClosed_Add();
    void processEditingItemClosed_Modify();
    void clearEditingItem();
    void showNameTaken(const QString& name);

    SharePagePolicy* m_policy;
    const LocalFolderAccess m_access;
    QHBoxLayout* m_page_h_layout = nullptr;
    QuilFolderChooser* m_server_folder_chooser = nullptr;
    QuilFolderChooser* m_local_folder_chooser = nullptr;
    QuilTreeWidget* m_server_tree = nullptr;
    QuilTreeWidget* m_local_tree = nullptr;
    QLabel* m_sync_icon_label = nullptr;
    QString m_local_sync_path;
    QString m_server_sync_path;
    FileSystemTreeWidgetItem* m_edit_folder_item = nullptr;
    const bool m_running_mode;
    bool m_is_add_folder = false;
    // One look at the chosen folder's file system however many choices a
    // walk through the tree makes.
    QTimer m_mount_check;
};
