/*
 * Assembles the setup pages for the chosen mode, runs their server calls behind a busy sheet and
 * finally stores the result in the database and on disk. The pages share their state through this
 * object: the connection, the candidates and the list of enabled shares. From these finalized
 * writes the records in one database batch and prepares the filter files before the commit. If a
 * step fails, it removes the files and folders it recorded and restores the members. The rest of
 * the program hears of the set-up only after the commit, through the host or a signal.
 */
#include "ui-client/ui-client2/wizard/wizard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QIcon>
#include <QtConcurrent>

#include <memory>

#include "include/error-code.h"
#include "lib/autoconn/connection-finder.h"
#include "lib/log/logger.h"
#include "lib/server-protocol/proto-common.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/component/quil-mask.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"
#include "ui-client/ui-client2/component/quil-msg-box.h"
#include "ui-client/ui-client2/model/shell-api.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/server-calls/client-paths.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/wizard/connection-setting-page.h"
#include "ui-client/ui-client2/wizard/create-sync-task-page.h"
#include "ui-client/ui-client2/wizard/finish-page.h"
#include "ui-client/ui-client2/wizard/set-more-sync-task-page.h"
#include "ui-client/ui-client2/wizard/set-sync-folder-page.h"
#include "ui-client/ui-client2/wizard/setup-type-page.h"
#include "ui-client/ui-client2/wizard/task-candidates.h"
#include "ui-client/ui-client2/wizard/welcome-page.h"
#include "ui-client/ui-client2/wizard/wizard-host.h"
#include "ui-client/ui-client2/wizard/wizard-internal.h"
#include "ui-client/ui-client2/wizard/wizard-manager.h"

namespace {

ServerView convertView(const View& view)
{
    ServerView out;
    out.view_id = view.view_id;
    out.node_id = view.node_id;
    out.name = view.name.str();
    out.is_encryption = view.is_encryption;
    out.is_mounted = view.is_mounted;
    // Denied is tested first, so a view that is both denied and read-only becomes PRIV_NA.
    out.privilege = view.is_denied ? ServerView::PRIV_NA
                    : view.is_ro   ? ServerView::PRIV_RO
                                   : ServerView::PRIV_RW;
    return out;
}

// Takes the session records only. The filters stay behind, as prepareFilterFile has put them on
// disk by the time this is called.
QVector<SessionInfo> convert(const QVector<Wizard::ShareInfo>& shares)
{
    QVector<SessionInfo> sessions;
    for (const Wizard::ShareInfo& share : shares)
        sessions.append(share.sess_info);
    return sessions;
}

// A folder of the data folder, private, one level; recorded in made only
// when it is new, so that a failed set-up removes only its own.
void MakeFolder(const std::string& path, std::vector<std::string>& made)
{
    // An existing folder makes mkdir fail too, which is the usual case for the upper level. If a
    // folder is really missing, writing the filter file into it fails and reports the trouble.
    if (::mkdir(path.c_str(), 0700) == 0)
        made.push_back(path);
}

// What a failed set-up made on disk, newest first: each file, and each
// folder once it is empty.
void RemoveMade(const std::vector<std::string>& made)
{
    // Backwards because made lists a folder before its contents, for example conf before the
    // filter file in it, and rmdir takes only empty folders. A folder that has since gained other
    // files therefore stays.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        struct stat st {};
        // lstat looks at a link itself, so a link is unlinked and its target left alone. An entry
        // that is already gone is skipped.
        if (::lstat(it->c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            ::rmdir(it->c_str());
        else
            ::unlink(it->c_str());
    }
}

} // namespace

// Positions and sizes come in unscaled units and are scaled here, so callers must not scale them
// first: 32 becomes 48 at a factor of 1.5. An empty sheet keeps the present style, and a width or
// height of 0 or less is left open. adjustSize comes last because it depends on the font, the
// sheet and the fixed sizes.
void setWidgetLayout(QWidget* w, int x, int y, const QString& sheet, int fixed_width, int fixed_height)
{
    w->setFont(QFont(QStringLiteral("Arial")));
    w->move(style::Scaled(x), style::Scaled(y));
    if (!sheet.isEmpty())
        w->setStyleSheet(style::ScaledSheet(sheet));
    if (fixed_width > 0)
        w->setFixedWidth(style::Scaled(fixed_width));
    if (fixed_height > 0)
        w->setFixedHeight(style::Scaled(fixed_height));
    w->adjustSize();
}

int Wizard::ShareInfo::initiate_black_list(const std::string& path)
{
    return black_list.Load(ustring(path)) == 0 ? 0 : -1;
}

// The candidates start from the largest session id stored at this moment. The commit step set here
// simply runs the commit it is given and passes its result on to finalized.
Wizard::Wizard(wizard_mode mode, WizardHost* host)
    : QWizard(nullptr), m_client_mgr(host),
      m_candidates(std::make_unique<TaskCandidates>(SystemDB::getMaxSessionId())),
      m_wizard_manager(std::make_unique<WizardManager>()), m_mode(mode),
      m_commit_step([](const std::function<int()>& commit) { return commit(); })
{
    // One past the named styles: none of Qt's own looks, the pages draw
    // everything themselves.
    setWizardStyle(QWizard::NStyles);
    setFixedSize(style::Scaled(620), style::Scaled(420));
    m_wizard_manager->startThread();

    // The mode decides which pages exist and where the wizard starts. MODE_WIZARD runs from the
    // welcome page through the connection to the task pages, MODE_CREATE starts at its own first
    // page and adds the pair-in-use page, and MODE_SIMPLE has the connection page alone. Code that
    // reaches for a page must allow for modes without it.
    if (m_mode == MODE_WIZARD) {
        m_welcome_page = new WelcomePage();
        setPage(Page_Welcome, m_welcome_page);
        setStartId(Page_Welcome);
    }
    if (m_mode == MODE_CREATE) {
        m_create_new_sync_folder_page = new CreateSyncTaskPage(this);
        setPage(Page_CreateSyncFolder, m_create_new_sync_folder_page);
        setStartId(Page_CreateSyncFolder);
    }
    if (m_mode == MODE_WIZARD || m_mode == MODE_SIMPLE) {
        m_connection_setting_page = new ConnectionSettingPage(this);
        setPage(Page_Setup, m_connection_setting_page);
        if (m_mode == MODE_SIMPLE)
            setStartId(Page_Setup);
        connect(m_connection_setting_page, &ConnectionSettingPage::sigShowGeneralPreference, this,
                &Wizard::sigShowGeneralPreference_StartToClientManager);
    }
    if (m_mode != MODE_SIMPLE) {
        m_setup_type_page = new SetupTypePage(this);
        setPage(Page_Type, m_setup_type_page);
        if (m_mode == MODE_CREATE) {
            m_more_syncfolder_setting_page = new SetMoreSyncTaskPage(this);
            setPage(Page_SetMoreSyncFolder, m_more_syncfolder_setting_page);
        }
        m_syncfolder_setting_page = new SetSyncFolderPage(this);
        setPage(Page_SetSyncFolder, m_syncfolder_setting_page);
        // Quick setup has its candidates made by the pairing page through this connection, so that
        // page must exist even if the user never opens it.
        connect(this, &Wizard::sigInitializeFolder, m_syncfolder_setting_page,
                &SetSyncFolderPage::slotInitializeFolders);
        // The manager lives in another thread, so Qt queues this request to it and, with the
        // connection below, the answer back to the windows' thread. Neither slot touches the other
        // thread's objects.
        connect(m_syncfolder_setting_page, &SetSyncFolderPage::sigGetSvrFolderList, m_wizard_manager.get(),
                &WizardManager::getServerFolderList);
        connect(m_wizard_manager.get(), &WizardManager::sigReturnSvrFolderList, m_syncfolder_setting_page,
                &SetSyncFolderPage::slotReturnSvrFolderList);
        m_finish_page = new FinishPage(this);
        setPage(Page_Finish, m_finish_page);
    }

    setWindowTitle(StrTable::LoadStr(StrTable::app_name));
    setWindowIcon(QIcon(DPIinfo::getInstance().getScaledPixmap(105)));
    setOptions(options() | QWizard::NoCancelButton | QWizard::NoBackButtonOnStartPage);
    // Replaces the window flags as a whole, leaving a title bar with a close button. Closing the
    // window that way ends in reject.
    setWindowFlags(Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    setButtonText(QWizard::BackButton, StrTable::LoadStr(StrTable::btn_back));
    setButtonText(QWizard::NextButton, StrTable::LoadStr(StrTable::btn_next));
    setButtonText(QWizard::CancelButton, StrTable::LoadStr(StrTable::btn_cancel));
    setButtonText(QWizard::FinishButton, StrTable::LoadStr(StrTable::btn_done));
    button(QWizard::CancelButton)->hide();
    button(QWizard::NextButton)->setStyleSheet(style::SpacedSheet(DPIinfo::APPLY_BUTTON, 4.0));
    button(QWizard::FinishButton)->setStyleSheet(style::SpacedSheet(DPIinfo::APPLY_BUTTON, 4.0));
    button(QWizard::BackButton)->setStyleSheet(style::SpacedSheet(DPIinfo::CANCEL_BUTTON, 4.0));
    for (const WizardButton which : {QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton})
        button(which)->setFocusPolicy(Qt::NoFocus);
}

Wizard::~Wizard()
{
    // Done while the pages still exist: they are child widgets, deleted by the base class after
    // this body. A listing under way is finished first, so closing may wait for the server.
    m_wizard_manager->joinThread();
}

QVector<Wizard::ShareInfo>& Wizard::getSessionList()
{
    return m_candidates->list();
}

void Wizard::setMoreSyncTaskPageState(bool going_to_advanced)
{
    // Only MODE_CREATE has this page. Elsewhere the call does nothing, which lets pages call it
    // without asking for the mode.
    if (m_more_syncfolder_setting_page)
        m_more_syncfolder_setting_page->setState(going_to_advanced);
}

void Wizard::setMoreSyncTaskPageWarning(int warning)
{
    // The number must be a value of WarningType, since the cast does not check it.
    if (m_more_syncfolder_setting_page)
        m_more_syncfolder_setting_page->setWarning(static_cast<SetMoreSyncTaskPage::WarningType>(warning));
}

SetSyncFolder* Wizard::getSyncFolderInstance() const
{
    // Null in MODE_SIMPLE, which has no pairing page.
    return m_syncfolder_setting_page ? m_syncfolder_setting_page->getSyncFolderInstance() : nullptr;
}

void Wizard::showSelectiveSyncBtn()
{
    if (m_syncfolder_setting_page)
        m_syncfolder_setting_page->showSelectiveSyncSBtn();
}

void Wizard::setConnectionEntry(const ConnectionInfo& info, const ProxyInfo& proxy, const TunnelInfo& tunnel)
{
    // All three parts are replaced together. What is set here is what finalized later stores and
    // hands on.
    m_connection.connection_info = info;
    m_connection.proxy_info = proxy;
    m_connection.tunnel_info = tunnel;
}

void Wizard::openControlCenter()
{
    emit sigOpenControlCenter_StartToClientManager();
}

// Runs the call on a thread of Qt's pool while the sheet's event loop keeps the windows alive,
// then returns the call's result. The call must not touch widgets. It may capture the caller's
// locals by reference, because this method does not return before the call has ended.
int Wizard::runBehindBusySheet(const QString& text, const std::function<int()>& call)
{
    const auto sheet = std::make_unique<QuilMessageSheet>(QuilMessageSheet::Processing, text, this);
    QuilMask::createMask(sheet.get(), this);
    QFutureWatcher<int> watcher;
    // The watcher reports the end through this thread's events, so it can
    // only come once the sheet's loop runs.
    connect(&watcher, &QFutureWatcher<int>::finished, sheet.get(), &QuilMessageSheet::quit);
    // Set after the connection above, so that even a call that ends at once is noticed and closes
    // the sheet.
    watcher.setFuture(QtConcurrent::run(call));
    sheet->exec();
    // The sheet's loop may also end for another reason. Waiting here keeps the captured locals
    // alive until the call is done, and makes sure that there is a result.
    watcher.waitForFinished();
    return watcher.result();
}

void Wizard::warn(const QString& text)
{
    showWarningMsg(StrTable::LoadStr(StrTable::app_name), text, this);
}

ProxyInfo Wizard::proxySetting()
{
    // The stored setting is enough unless it refers to the system's proxy, which has to be looked
    // up and may take a while. The worker writes into the local proxy, which is read again only
    // after the worker has ended, so no lock is needed.
    ProxyInfo proxy = SystemSettings::getStoredProxySetting();
    if (proxy.use_proxy && proxy.use_sys_proxy) {
        runBehindBusySheet(StrTable::LoadStr(StrTable::msg_test_connect), [&proxy] {
            proxy = SystemSettings::getProxySetting();
            return 0;
        });
    }
    return proxy;
}

// Gives 1 when the connection can be used. A result of 0 means an invalid id or a version that
// does not fit, and -1 any other failure to connect. The user has already been warned for both, so
// callers need no message of their own.
int Wizard::testConnection(ConnectionInfo& conn, ProxyInfo& proxy, TunnelInfo& tunnel, VersionInfo& version)
{
    const int result = runBehindBusySheet(StrTable::LoadStr(StrTable::msg_test_connect), [&] {
        return ProtoProxyConnectTest(&conn, &proxy, &tunnel, &version, nullptr);
    });
    LOG_INFO(kComponent, "ver: %d", conn.protocol_version);
    if (result < 0) {
        switch (result) {
        case ConnectionFinder::ERROR_IO_HOPWIRE:
            warn(StrTable::LoadStr(StrTable::err_autoconn_ctrl));
            return -1;
        case ConnectionFinder::ERROR_IO:
            warn(StrTable::LoadStr(StrTable::err_autoconn_sys));
            return -1;
        case ConnectionFinder::ERROR_HOPWIRE_INVALID_ID:
            warn(StrTable::LoadStr(StrTable::err_autoconn_invalidid));
            return 0;
        default:
            warn(StrTable::LoadStr(StrTable::err_bh_not_match));
            return -1;
        }
    }
    // This judges the version the test reported, and must come before the default case puts the
    // fixed number in its place.
    switch (ProtoCheck(conn.protocol_version)) {
    case PV_UNSUPPORT_OLD_SERVER:
        warn(StrTable::LoadStr(StrTable::err_version_server));
        return 0;
    case PV_UNSUPPORT_OLD_CLIENT:
        warn(StrTable::LoadStr(StrTable::err_version_client));
        return 0;
    default:
        // Every server of this family speaks the family's first version.
        conn.protocol_version = 70;
        return 1;
    }
}

bool Wizard::queryPkgInfo(const ConnectionEntry& entry, ustring& alias, VersionInfo& version)
{
    const int result = runBehindBusySheet(StrTable::LoadStr(StrTable::msg_test_connect),
                                          [&] { return ProtoQueryPkgInfo(entry, false, &version, &alias); });
    if (result >= 0)
        return true;
    // ERR_VERSION is caught here because ErrCode2ErrMsg has a different text for it, err_proto
    // instead of the hint about the client's version.
    warn(result == ERR_VERSION ? StrTable::LoadStr(StrTable::err_version_client) : ErrCode2ErrMsg(result));
    return false;
}

// Returns the raw code and shows no warning, unlike testConnection and queryPkgInfo, so the caller
// has to judge the result and tell the user. The same goes for updateClient and getListView.
int Wizard::authSession(ConnectionInfo& conn, const TunnelInfo& tunnel, const ProxyInfo& proxy,
                        PresentedCertificate* presented)
{
    return runBehindBusySheet(StrTable::LoadStr(StrTable::msg_test_connect),
                              [&] { return ProBHGetSvrAuth(&conn, proxy, tunnel, conn.use_ssl, presented); });
}

int Wizard::updateClient(ConnectionInfo& conn, const TunnelInfo& tunnel, const ProxyInfo& proxy,
                         PresentedCertificate* presented)
{
    return runBehindBusySheet(StrTable::LoadStr(StrTable::msg_test_connect),
                              [&] { return ProBHUpdateClientBySession(&conn, proxy, tunnel, presented); });
}

int Wizard::getListView(const ConnectionInfo& conn, const TunnelInfo& tunnel, const ProxyInfo& proxy,
                        std::list<View>& views)
{
    const int result = runBehindBusySheet(StrTable::LoadStr(StrTable::msg_checkpass) + ".....", [&] {
        // Without a session the list is fetched with the connection's own data and its SSL
        // setting. Once there is a session, the call that works by session is used instead.
        return conn.session.empty() ? ProBHGetListView(&views, conn, proxy, tunnel, conn.use_ssl)
                                    : ProBHGetListViewBySession(&views, conn, proxy, tunnel, nullptr);
    });
    // The worker has ended by now, so the list can be changed without a lock. Callers never see a
    // denied share, whatever the result was.
    views.remove_if([](const View& view) { return view.is_denied; });
    return result;
}

// Makes the set-up permanent: 0 when everything is stored and announced, or -1 with the members as
// they were, so that the user can try again. Each step runs only while rc is still 0, so the first
// failure skips the rest.
int Wizard::finalized()
{
    // What the attempt writes into the records, taken back when it fails.
    const ConnectionEntry connection = m_connection;
    const QVector<ShareInfo> shares = m_enable_share_list;
    std::vector<std::string> made;
    // Read first: the settings' lock comes before the database's, which the
    // batch holds.
    const GeneralOptions options = SystemSettings::getGeneralOption();
    int rc = 0;
    {
        // The braces end the batch before the code below runs. That code reads the settings again,
        // and must not do so while the batch holds the database's lock.
        SystemDB::Batch batch;
        rc = batch.status();
        if (rc == 0 && commitSytemDB(options) < 0) {
            LOG_ERROR(kComponent, "Failed to commitSytemDB");
            rc = -1;
        }
        // Comes after the records, because the folders are named by the session ids found there,
        // and before the commit, so that no session is stored without its filter file. MODE_SIMPLE
        // creates no tasks and so has no filters to write.
        if (rc == 0 && m_mode != MODE_SIMPLE && prepareFilterFile(made) < 0) {
            LOG_ERROR(kComponent, "Failed to prepare filter file.");
            rc = -1;
        }
        // The last step that can fail. Nothing after it is taken back, which is why the icons and
        // the notices wait until it has succeeded.
        if (rc == 0 && m_commit_step([&batch] { return batch.commit(); }) != 0) {
            LOG_ERROR(kComponent, "Failed to commit the set-up");
            rc = -1;
        }
    }
    if (rc != 0) {
        // The attempt may have left ids and resolved paths of records that were never committed. A
        // second try has to start from the values the pages had set.
        RemoveMade(made);
        m_connection = connection;
        m_enable_share_list = shares;
        return -1;
    }
    if (m_mode != MODE_SIMPLE) {
        for (const ShareInfo& share : m_enable_share_list)
            SHAPIChangeFolderIcon(QString::fromUtf8(share.sess_info.sync_folder.c_str()));
    }
    // One of four notices goes out. The first-run wizard starts the service and the simple mode
    // asks for a relink. In the new-task wizard m_create_new_session tells whether tasks were
    // added to a known connection or came with a new one, and only the latter sends the connection
    // along.
    if (m_mode == MODE_WIZARD) {
        // The settings' cache learns the options once they are stored; the
        // service links the autostart entry by them.
        GeneralOptions stored = SystemSettings::getGeneralOption();
        if (SystemDB::getGeneralOptions(stored) == 0)
            SystemSettings::setGeneralOption(stored);
        m_client_mgr->setWizardDone(true);
        m_client_mgr->startService(true);
    } else if (m_mode == MODE_SIMPLE) {
        emit sigRelinkBH(m_connection);
    } else if (m_create_new_session) {
        emit sigAddNewSessionDone_StartToClientManager(convert(m_enable_share_list));
    } else {
        emit sigLinkBH_StartToClientManager(m_connection, convert(m_enable_share_list));
    }
    return 0;
}

// Writes the records in the order they depend on each other: the connection, whose id goes into
// each session, then the sessions, then the options, which need a folder from the sessions. It is
// meant to run inside the batch of finalized, which leaves out the commit when this returns a
// negative value.
int Wizard::commitSytemDB(const GeneralOptions& options)
{
    ConnectionInfo& info = m_connection.connection_info;
    // Here an existing connection is only updated. Sessions, options and the cached shares are
    // left as they are.
    if (m_mode == MODE_SIMPLE) {
        const int rc =
            SystemDB::updateConnectionEntry(info, m_connection.proxy_info, m_connection.tunnel_info);
        if (rc < 0)
            LOG_ERROR(kComponent, "Fail to updateConnectionInfo.");
        return rc;
    }
    // When tasks are added to a known connection, no record is inserted and m_connection must
    // already carry its id, since insertSessionTable copies it from there.
    if ((m_mode == MODE_WIZARD || !m_create_new_session) && insertConnectionTable() < 0) {
        LOG_ERROR(kComponent, "Fail to insert connection_table");
        return -1;
    }
    ustring open_folder;
    if (insertSessionTable(open_folder) < 0) {
        LOG_ERROR(kComponent, "Fail to insert session_table");
        return -1;
    }
    if (m_mode == MODE_WIZARD && updateGeneralOption(options, open_folder) < 0) {
        LOG_ERROR(kComponent, "Fail to update general option");
        return -1;
    }
    updateServerViews();
    return 0;
}

int Wizard::insertConnectionTable()
{
    // A reference, so that an id set during the insert lands in m_connection, where the later
    // steps read it.
    ConnectionInfo& info = m_connection.connection_info;
    if (SystemDB::setConnectionEntry(info, m_connection.proxy_info, m_connection.tunnel_info) < 0) {
        LOG_ERROR(kComponent, "Fail to setConnectionInfo.");
        return -1;
    }
    LOG_INFO(kComponent, "build= %ld, major = %d, mionr = %d", info.version_info.build_number,
             info.version_info.major, info.version_info.minor);
    // An insert that reports success but leaves the id at 0 is still a failure, because the
    // sessions would then belong to no connection.
    if (info.conn_id == 0) {
        LOG_ERROR(kComponent, "Invalid connection id %llu.", static_cast<unsigned long long>(info.conn_id));
        return -1;
    }
    if (SystemDB::setLinkByConnection(info.conn_id, 1) < 0) {
        LOG_ERROR(kComponent, "Fail to setLink.");
        return -1;
    }
    if (SystemDB::setComputername(info.computer_name) < 0) {
        LOG_ERROR(kComponent, "Fail to setComputername.");
        return -1;
    }
    return 0;
}

int Wizard::insertSessionTable(ustring& open_folder)
{
    const uint64_t conn_id = m_connection.connection_info.conn_id;
    for (ShareInfo& share : m_enable_share_list) {
        SessionInfo& session = share.sess_info;
        // Makes the last level only, so the parent must exist. It comes before the path is
        // resolved, so that the folder is there by then, and the resolved path is the one that
        // gets stored.
        QDir().mkdir(QString::fromUtf8(session.sync_folder.c_str()));
        SHAPIGetRealPath(session.sync_folder);
        session.conn_id = conn_id;
        if (SystemDB::addNewSessionInfo(session) < 0) {
            LOG_ERROR(kComponent, "Fail to addNewSessionInfo for connection %llu and view %llu.",
                      static_cast<unsigned long long>(conn_id),
                      static_cast<unsigned long long>(session.view_id));
            return -1;
        }
        // Checked because prepareFilterFile names the task's folder by this id.
        if (session.session_id == 0) {
            LOG_ERROR(kComponent, "Invalid session id 0 for connection %llu.",
                      static_cast<unsigned long long>(conn_id));
            return -1;
        }
        // Remembers the folder of "home" wherever it stands in the list. If several tasks use that
        // share, the last one counts.
        if (session.share_name == ustring("home"))
            open_folder = session.sync_folder;
        LOG_INFO(
            kComponent,
            "Add session %llu, share '%s', attribute %x, view_id %llu, syncfolder '%s' for connection %llu",
            static_cast<unsigned long long>(session.session_id), session.share_name.c_str(),
            session.is_read_only ? 1u : 0u, static_cast<unsigned long long>(session.view_id),
            session.sync_folder.c_str(), static_cast<unsigned long long>(conn_id));
    }
    return 0;
}

int Wizard::updateGeneralOption(GeneralOptions options, const ustring& open_folder)
{
    options.open_folder = open_folder;
    // Without a "home" task the first task's folder is taken: for photo and music that is photo's,
    // while for photo and home it is home's. With no tasks at all it stays empty.
    if (options.open_folder.empty() && !m_enable_share_list.isEmpty())
        options.open_folder = m_enable_share_list.front().sess_info.sync_folder;
    LOG_DEBUG(kComponent,
              "notification %d, overlay %d, startup %d, bw icon %d, sync mode %d, open folder '%s'",
              options.enable_desktop_notification ? 1 : 0, options.enable_iconoverlay ? 1 : 0,
              options.enable_startup ? 1 : 0, options.use_bw_icon ? 1 : 0, options.sync_mode,
              options.open_folder.c_str());
    // Into the transaction only: the settings' cache follows its commit.
    if (SystemDB::setGeneralOptions(options) < 0) {
        LOG_ERROR(kComponent, "Fail to setGeneralOptions.");
        return -1;
    }
    return 0;
}

void Wizard::updateServerViews()
{
    const uint64_t conn_id = m_connection.connection_info.conn_id;
    // Built from the server's full list rather than from the enabled shares, so shares without a
    // task are passed on as well.
    std::list<ServerView> views;
    for (const View& view : m_v_list)
        views.push_back(convertView(view));
    // The cache of the shares is rebuilt at the next connection: its
    // failure stops nothing.
    if (SystemDB::setServerViewList(conn_id, views) < 0)
        LOG_CRIT(kComponent, "SystemDB::setServerViewList Failed, conn_id = (%llu)",
                 static_cast<unsigned long long>(conn_id));
}

// Writes each task's filter to conf/blacklist.filter under its session folder and adds whatever is
// new to made. The first failure stops the loop. What was made for earlier tasks is then listed in
// made, and finalized removes it.
int Wizard::prepareFilterFile(std::vector<std::string>& made)
{
    int row = 0;
    for (ShareInfo& share : m_enable_share_list) {
        const uint64_t session_id = share.sess_info.session_id;
        const std::string session_folder = SessionFolderPath(session_id);
        const std::string conf_folder = session_folder + "/conf";
        const std::string filter_file = conf_folder + "/blacklist.filter";
        LOG_INFO(kComponent, "prepareFilter to row %d with session_id %llu, filter path = '%s'", row++,
                 static_cast<unsigned long long>(session_id), filter_file.c_str());
        // From the top down, because each call makes one level only. For the second task the first
        // of these already exists and is not recorded again.
        MakeFolder(DataPath() + "/session", made);
        MakeFolder(session_folder, made);
        MakeFolder(conf_folder, made);
        // Has to be asked before the write, after which the file is there in any case. A file that
        // existed before is overwritten but not recorded, so a failed set-up does not delete it.
        const bool existed = ::access(filter_file.c_str(), F_OK) == 0;
        if (share.black_list.Write(ustring(filter_file)) < 0) {
            LOG_ERROR(kComponent, "Failed to prepare new filter file '%s'", filter_file.c_str());
            return -1;
        }
        if (!existed)
            made.push_back(filter_file);
    }
    return 0;
}

// Gives the text to show for a client error code. A wrong user name and a wrong password share one
// text, so the message does not tell which of them was wrong. A code without its own text appears
// as a number in the general message.
QString Wizard::ErrCode2ErrMsg(int code)
{
    switch (code) {
    case ERR_SSL_CHANGE:
        return StrTable::LoadStr(StrTable::err_ssl_change);
    case ERR_SSL_VERIFY_FAIL:
        return StrTable::LoadStr(StrTable::err_ssl_verify_fail);
    case ERR_AUTH:
    case ERR_BHOSDISABLE:
        return StrTable::LoadStr(StrTable::err_auth_short);
    case ERR_USER:
    case ERR_PASSWORD:
        return StrTable::LoadStr(StrTable::msg_test_username_fail);
    case ERR_VERSION:
        return StrTable::LoadStr(StrTable::err_proto);
    case ERR_IO:
        return StrTable::LoadStr(StrTable::err_autoconn_sys);
    default:
        return StrTable::LoadStr(StrTable::err_inval).arg(code);
    }
}

void Wizard::accept()
{
    // Must be set before the wizard closes. If it was the last window, Qt would otherwise end the
    // program just after a successful set-up.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QWizard::accept();
}

void Wizard::reject()
{
    // Closing the first-run wizard early ends the whole program, as there is no connection to work
    // with yet. Once the host reports the set-up as done, closing only puts the window away.
    if (m_mode == MODE_WIZARD && !m_client_mgr->isWizardDone()) {
        LOG_INFO(kComponent, "The first-run wizard was closed before the set-up was done: quit");
        m_client_mgr->hideTrayIcon();
        QWizard::reject();
        // Quits by an explicit call, so that the end does not depend on whether other windows are
        // open or on the setting for the last closed window.
        QCoreApplication::quit();
        return;
    }
    // As in accept, the program has to outlive its last window here. In the other modes the
    // setting is left as it stands.
    if (m_mode == MODE_WIZARD)
        QGuiApplication::setQuitOnLastWindowClosed(false);
    QWizard::reject();
}
