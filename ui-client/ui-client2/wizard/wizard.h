#pragma once

#include <QString>
#include <QVector>
#include <QWizard>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "include/connection-info.h"
#include "include/system-db-data.h"
#include "lib/filterlist/black-list2.h"
#include "lib/server-protocol/proto-records.h"
#include "ustring/ustring.h"

class ConnectionSettingPage;
class CreateSyncTaskPage;
class FinishPage;
class QWidget;
class SetMoreSyncTaskPage;
class SetSyncFolder;
class SetSyncFolderPage;
class SetupTypePage;
class TaskCandidates;
class WelcomePage;
class WizardHost;
class WizardManager;
struct PresentedCertificate;

// Puts w at (x, y) in units of 96 DPI, with the style sheet scaled when
// there is one and the fixed width and height where they are above 0, all
// multiplied by the DPI factor and cut toward zero; Arial, then adjustSize.
void setWidgetLayout(QWidget* w, int x, int y, const QString& sheet = QString(), int fixed_width = 0,
                     int fixed_height = 0);

// The modal set-up wizard in one of three modes: the first run, a further
// sync task, the relink of one stored connection. It owns its pages and
// keeps what they gather until the end. Main thread only; logs go to
// "wizard_debug".
class Wizard : public QWizard {
    Q_OBJECT

public:
    enum wizard_mode { MODE_WIZARD = 0, MODE_CREATE = 1, MODE_SIMPLE = 2 };
    enum page_type {
        Page_Welcome = 0,
        Page_CreateSyncFolder = 1,
        Page_Setup = 2,
        Page_Type = 3,
        Page_SetMoreSyncFolder = 4,
        Page_SetSyncFolder = 5,
        Page_Finish = 6,
        Page_Max = 7,
    };

    // One share chosen for a sync task: the task record to store and the
    // rules written as the task's "blacklist.filter".
    struct ShareInfo {
        SessionInfo sess_info;
        BlackList2 black_list;
        // Still the package default, not edited by the user; the page that
        // builds the record says which.
        bool is_default_black_list = true;

        // Loads the filter file at path: 0, or -1 when it cannot be read.
        int initiate_black_list(const std::string& path);
    };

    // The commit of the finished set-up's one transaction, given the
    // database's own commit: its result is taken as the commit's.
    using CommitStep = std::function<int(const std::function<int()>& commit)>;

    // host outlives the wizard.
    Wizard(wizard_mode mode, WizardHost* host);
    ~Wizard() override;

    wizard_mode getMode() const { return m_mode; }
    void setConnectionEntry(const ConnectionEntry& entry) { m_connection = entry; }
    void setConnectionEntry(const ConnectionInfo& info, const ProxyInfo& proxy, const TunnelInfo& tunnel);
    ConnectionEntry getConnection() const { return m_connection; }
    void setOldConnection(const ConnectionInfo& info) { m_old_connection.connection_info = info; }
    void getOldConnection(ConnectionEntry& entry) const { entry = m_old_connection; }
    void cleanupSessionList() { m_enable_share_list.clear(); }
    void insertEnableSession(const ShareInfo& share) { m_enable_share_list.append(share); }
    // Set by the server choice page of a new-task wizard: true when the
    // tasks go to a server linked before (no connection row is written).
    void setCreateNewSession(bool on_linked_server) { m_create_new_session = on_linked_server; }
    bool isCreateNewSession() const { return m_create_new_session; }
    // Lists server sub-folders on a thread of its own for the pages.
    WizardManager* wizardManager() const { return m_wizard_manager.get(); }
    void openControlCenter();

    // The global proxy settings; when they are the desktop's own, its
    // script is asked on the thread pool behind the busy sheet.
    ProxyInfo proxySetting();
    // Finds a path to the server named in conn, behind the busy sheet: 1
    // usable, 0 refused and -1 failed, each after its message.
    int testConnection(ConnectionInfo& conn, ProxyInfo& proxy, TunnelInfo& tunnel, VersionInfo& version);
    // The server's package version and relay alias: false after a message.
    bool queryPkgInfo(const ConnectionEntry& entry, ustring& alias, VersionInfo& version);
    // Logs in with the account of conn, or renews its stored session: 0 or
    // a client error code, no message; a refused certificate goes to
    // presented when given.
    int authSession(ConnectionInfo& conn, const TunnelInfo& tunnel, const ProxyInfo& proxy,
                    PresentedCertificate* presented = nullptr);
    int updateClient(ConnectionInfo& conn, const TunnelInfo& tunnel, const ProxyInfo& proxy,
                     PresentedCertificate* presented = nullptr);
    // The user's server views, denied ones left out: 0 or a client error
    // code, no message.
    int getListView(const ConnectionInfo& conn, const TunnelInfo& tunnel, const ProxyInfo& proxy,
                    std::list<View>& views);

    // Stores what the wizard gathered, by mode: the relink rewrites the
    // stored connection; the other modes add the connection (unless the
    // tasks go to a linked server), the computer name, the tasks, the
    // general options (first run) and the server views, and write each
    // task's "blacklist.filter". All of it in one transaction: on -1
    // (logged) no row and no filter file of this attempt is left. Then
    // the completion of the mode: the host's service starts (first run) or
    // the matching signal goes out. 0 or -1.
    int finalized();
    // Tests fail the commit here; the database's own commit otherwise.
    void setCommitStep(CommitStep step) { m_commit_step = std::move(step); }

    // The user's text of a client error code.
    static QString ErrCode2ErrMsg(int code);

    // The tasks this server offers, as the task pages choose from them.
    TaskCandidates& candidates() { return *m_candidates; }
    QVector<ShareInfo>& getSessionList();
    // Both do nothing in a mode without the pair-in-use page.
    void setMoreSyncTaskPageState(bool going_to_advanced);
    void setMoreSyncTaskPageWarning(int warning);
    // The folder pairing's widget and its "Sync rules"; null and nothing in
    // the relink.
    SetSyncFolder* getSyncFolderInstance() const;
    void showSelectiveSyncBtn();

    // The server views listed for the connection, denied ones left out:
    // set by the connection page (or the server choice page), read by the
    // folder pairing page and stored by finalized().
    std::list<View> m_v_list;

public slots:
    // The wizard's end leaves the program running.
    void accept() override;
    // Closing the first-run wizard before it is done ends the program.
    void reject() override;

signals:
    void sigLinkBH_StartToClientManager(ConnectionEntry entry, QVector<SessionInfo> sessions);
    void sigAddNewSessionDone_StartToClientManager(QVector<SessionInfo> sessions);
    void sigRelinkBH(ConnectionEntry entry);
    void sigUnblockSystemTray_StartToClientManager();
    void sigOpenControlCenter_StartToClientManager();
    void sigDeleteWizard_StartToClientManager();
    void sigSetMode(bool quick);
    void sigInitializeFolder();
    // Relayed from the connection page's "Settings": the client manager
    // opens the settings window's proxy form.
    void sigShowGeneralPreference_StartToClientManager(bool running_mode);

private:
    // Runs call on the global thread pool while a busy sheet with text over
    // the wizard keeps the interface alive: call's result. The records call
    // works on belong to the caller, who leaves them alone until it returns.
    int runBehindBusySheet(const QString& text, const std::function<int()>& call);
    // A warning as a sheet over the wizard.
    void warn(const QString& text);
    // The rows of the finished set-up, inside the caller's transaction,
    // with the general options as they were before it: 0 or -1 (logged).
    int commitSytemDB(const GeneralOptions& options);
    int insertConnectionTable();
    int insertSessionTable(ustring& open_folder);
    int updateGeneralOption(GeneralOptions options, const ustring& open_folder);
    void updateServerViews();
    // Each share's "blacklist.filter"; the folders and files it made go
    // to made, for the removal after a failure. 0 or -1 (logged).
    int prepareFilterFile(std::vector<std::string>& made);

    WizardHost* const m_client_mgr;
    ConnectionEntry m_connection;
    ConnectionEntry m_old_connection;
    QVector<ShareInfo> m_enable_share_list;
    // The pages are the wizard's Qt children; null where the mode has none.
    WelcomePage* m_welcome_page = nullptr;
    ConnectionSettingPage* m_connection_setting_page = nullptr;
    CreateSyncTaskPage* m_create_new_sync_folder_page = nullptr;
    SetupTypePage* m_setup_type_page = nullptr;
    SetMoreSyncTaskPage* m_more_syncfolder_setting_page = nullptr;
    SetSyncFolderPage* m_syncfolder_setting_page = nullptr;
    FinishPage* m_finish_page = nullptr;
    const std::unique_ptr<TaskCandidates> m_candidates;
    std::unique_ptr<WizardManager> m_wizard_manager;
    const wizard_mode m_mode;
    bool m_create_new_session = false;
    CommitStep m_commit_step;
};
