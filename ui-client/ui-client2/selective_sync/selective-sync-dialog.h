#pragma once

#include <cstdint>
#include <list>
#include <set>

#include <QDialog>
#include <QString>

#include "lib/filterlist/black-list2.h"
#include "ui-client/ui-client2/selective_sync/session-filter-file.h"
#include "ustring/ustring.h"

class FileBasedPanel;
class FolderBasedPanel;
class QuilButton;
class SharePagePolicy;

// The modal dialog that chooses which folders and files of one task sync.
// In the settings form (from a task's row) Apply rewrites the session's
// filter file and asks for the session's reload; in the wizard form it
// hands the filter to the owner. It reaches the server only through its
// owner: every sigGetSvrFolderList is answered by one renderFolderList.
class SelectiveSyncDialog : public QDialog {
    Q_OBJECT
public:
    // root holds "Driftvale.app" and "data".
    SelectiveSyncDialog(SharePagePolicy* parent, bool from_wizard,
                        const QString& root = SessionFilterFile::InstallRoot());
    ~SelectiveSyncDialog() override;

    // Loads the filters and builds the tabs; 0, or -1 when a filter cannot
    // be read (the owner then discards the dialog unshown).
    int Initialize(bool check_default_filter);

    void querySubFolder(const ustring& path);
    void blockSelectiveSyncUI();
    void unblockSelectiveSyncUI();
    void handleFilterChanged();
    uint64_t getMaxFileSize() const { return m_max_file_size; }
    void setMaxFileSize(uint64_t size_mb) { m_max_file_size = size_mb; }
    std::set<QString> getBlackNameList() const { return m_block_name_list; }
    void setBlackNameList(const std::set<QString>& patterns) { m_block_name_list = patterns; }
    FolderBasedPanel* folderPanel() const { return m_folder_based_panel; }
    FileBasedPanel* filePanel() const { return m_file_based_panel; }

signals:
    void sigGetSvrFolderList(quint64 session_id, ustring path);
    void sigReloadSession(quint64 session_id);
    void sigBlockSystemTrayMenu();
    void sigUnblockSystemTrayMenu();
    void sigFilterChanged_StartToSetSyncFolder();
    void sigBlockUI();

public slots:
    void renderFolderList(quint64 session_id, ustring path, int error, std::list<ustring> names);

private slots:
    void btnSaveClicked();
    void btnWizardClicked();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // What the dialog shows now.
    FilterChoices currentChoices() const;

    SharePagePolicy* m_parent;
    quint64 m_session_id;
    ustring m_sync_folder;
    SessionFilterFile m_filter_file;
    BlackList2 m_global_black_list;
    FilterChoices m_opened; // what the tabs showed when built
    uint64_t m_max_file_size = 0;
    std::set<QString> m_block_name_list;
    QuilButton* m_btn_save;
    QuilButton* m_btn_cancel;
    FolderBasedPanel* m_folder_based_panel = nullptr;
    FileBasedPanel* m_file_based_panel = nullptr;
    bool m_from_wizard;
};
