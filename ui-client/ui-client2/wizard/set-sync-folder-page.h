#pragma once

#include <QWizardPage>

#include <cstdint>
#include <list>

#include "include/system-db-data.h"
#include "lib/filterlist/black-list2.h"
#include "ui-client/ui-client2/selective_sync/share-page-policy.h"
#include "ui-client/ui-client2/wizard/wizard.h"
#include "ustring/ustring.h"

class MsgMask;
class QLabel;
class QPushButton;
class SetSyncFolder;

// Advanced setup: the user pairs one share of the server with one local
// folder, and may set the task's rules ("Sync rules") before it is made.
// The page keeps the wizard's candidate tasks in step with the server's
// shares and answers the selective-sync dialog for the chosen one.
class SetSyncFolderPage : public QWizardPage, public SharePagePolicy {
    Q_OBJECT

public:
    explicit SetSyncFolderPage(Wizard* wizard);
    ~SetSyncFolderPage() override;

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;

    uint64_t getSessionRowId() override;
    ustring getSyncfolder() override;
    int checkDir(QString path) override;
    void updateFilter(const BlackList2& filter) override;
    void copyFilter(BlackList2& filter) override;

    SetSyncFolder* getSyncFolderInstance() const { return m_set_sync_folder; }
    void showSelectiveSyncSBtn();

signals:
    void sigGetSvrFolderList(ConnectionEntry conn_entry, uint64_t sess_id, uint64_t view_id, ustring path);
    void sigReturnSvrFolderList(qulonglong sess_id, ustring path, int error, std::list<ustring> folders);
    void sigShowSelectiveSyncDialog_StartToSetSyncPage(bool check_default_filter);

public slots:
    void addSelectiveSyncButton();
    void slotLocalItemChanged_StartFromSetSyncPage();
    void slotServerItemChanged_StartFromSetSyncPage() {}
    void slotReturnSvrFolderList(uint64_t sess_id, ustring path, int error, std::list<ustring> folders);
    void slotHandleGetSvrList(qulonglong sess_id, ustring path);
    void slotFilterChanged_StartFromSetSyncFolder();
    void slotShowSelectiveSyncDialog();
    void slotInitializeFolders();
    void slotShowHint_StatyFromSetSyncFolder();
    void slotCloseHint_StartFromMsgMask();

private:
    // The candidate of the chosen share, or null while none is chosen.
    Wizard::ShareInfo* chosenShare();
    void showHint(const QString& text);

    SetSyncFolder* m_set_sync_folder;
    QLabel* m_title_label;
    QLabel* m_desc_label;
    Wizard* const m_wizard;
    // Both over the wizard itself, which owns them; the overlay from the
    // first hint on.
    QPushButton* m_ss_btn;
    MsgMask* m_msg_mask = nullptr;
};
