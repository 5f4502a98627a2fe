#include "ui-client/ui-client2/wizard/wizard.h"

#include <QAbstractButton>
#include <QCoreApplication>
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
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/wizard/set-more-sync-task-page.h"
#include "ui-client/ui-client2/wizard/set-sync-folder-page.h"
#include "ui-client/ui-client2/wizard/setup-type-page.h"
#include "ui-client/ui-client2/wizard/task-candidates.h"
#include "ui-client/ui-client2/wizard/welcome-page.h"
#include "ui-client/ui-client2/wizard/wizard-host.h"

namespace {

constexpr char kComponent[] = "wizard_debug";

int Scaled(int units)
{
    return static_cast<int>(units * DPIinfo::getInstance().getDPI());
}

QString ButtonSheet(int sheet)
{
    const DPIinfo& dpi = DPIinfo::getInstance();
    return dpi.getScaledStyleSheet(dpi.getOrigStyleSheet(sheet, 4.0));
}

} // namespace

void setWidgetLayout(QWidget* w, int x, int y, const QString& style, int fixed_width, int fixed_height)
{
    w->setFont(QFont(QStringLiteral("Arial")));
    w->move(Scaled(x), Scaled(y));
    if (!style.isEmpty())
        w->setStyleSheet(DPIinfo::getInstance().getScaledStyleSheet(style));
    if (fixed_width > 0)
        w->setFixedWidth(Scaled(fixed_width));
    if (fixed_height > 0)
        w->setFixedHeight(Scaled(fixed_height));
    w->adjustSize();
}

int Wizard::ShareInfo::initiate_black_list(const std::string& path)
{
    return black_list.Load(ustring(path)) == 0 ? 0 : -1;
}

Wizard::Wizard(wizard_mode mode, WizardHost* host)
    : QWizard(nullptr), m_client_mgr(host),
      m_candidates(std::make_unique<TaskCandidates>(SystemDB::getMaxSessionId())), m_mode(mode)
{
    // One past the named styles: none of Qt's own looks, the pages draw
    // everything themselves.
    setWizardStyle(QWizard::NStyles);
    setFixedSize(Scaled(620), Scaled(420));

    if (m_mode == MODE_WIZARD) {
        m_welcome_page = new WelcomePage();
        setPage(Page_Welcome, m_welcome_page);
        setStartId(Page_Welcome);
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
        connect(this, &Wizard::sigInitializeFolder, m_syncfolder_setting_page,
                &SetSyncFolderPage::slotInitializeFolders);
    }

    setWindowTitle(StrTable::LoadStr(StrTable::app_name));
    setWindowIcon(QIcon(DPIinfo::getInstance().getScaledPixmap(105)));
    setOptions(options() | QWizard::NoCancelButton | QWizard::NoBackButtonOnStartPage);
    setWindowFlags(Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    setButtonText(QWizard::BackButton, StrTable::LoadStr(StrTable::btn_back));
    setButtonText(QWizard::NextButton, StrTable::LoadStr(StrTable::btn_next));
    setButtonText(QWizard::CancelButton, StrTable::LoadStr(StrTable::btn_cancel));
    setButtonText(QWizard::FinishButton, StrTable::LoadStr(StrTable::btn_done));
    button(QWizard::CancelButton)->hide();
    button(QWizard::NextButton)->setStyleSheet(ButtonSheet(DPIinfo::APPLY_BUTTON));
    button(QWizard::FinishButton)->setStyleSheet(ButtonSheet(DPIinfo::APPLY_BUTTON));
    button(QWizard::BackButton)->setStyleSheet(ButtonSheet(DPIinfo::CANCEL_BUTTON));
    for (const WizardButton which : {QWizard::BackButton, QWizard::NextButton, QWizard::FinishButton})
        button(which)->setFocusPolicy(Qt::NoFocus);
}

Wizard::~Wizard() = default;

QVector<Wizard::ShareInfo>& Wizard::getSessionList()
{
    return m_candidates->list();
}

void Wizard::setMoreSyncTaskPageState(bool going_to_advanced)
{
    if (m_more_syncfolder_setting_page)
        m_more_syncfolder_setting_page->setState(going_to_advanced);
}

void Wizard::setMoreSyncTaskPageWarning(int warning)
{
    if (m_more_syncfolder_setting_page)
        m_more_syncfolder_setting_page->setWarning(static_cast<SetMoreSyncTaskPage::WarningType>(warning));
}

SetSyncFolder* Wizard::getSyncFolderInstance() const
{
    return m_syncfolder_setting_page ? m_syncfolder_setting_page->getSyncFolderInstance() : nullptr;
}

void Wizard::showSelectiveSyncBtn()
{
    if (m_syncfolder_setting_page)
        m_syncfolder_setting_page->showSelectiveSyncSBtn();
}

void Wizard::setConnectionEntry(const ConnectionInfo& info, const ProxyInfo& proxy, const TunnelInfo& tunnel)
{
    m_connection.connection_info = info;
    m_connection.proxy_info = proxy;
    m_connection.tunnel_info = tunnel;
}

void Wizard::openControlCenter()
{
    emit sigOpenControlCenter_StartToClientManager();
}

int Wizard::runBehindBusySheet(const QString& text, const std::function<int()>& call)
{
    const auto sheet = std::make_unique<QuilMessageSheet>(QuilMessageSheet::Processing, text, this);
    QuilMask::createMask(sheet.get(), this);
    QFutureWatcher<int> watcher;
    // The watcher reports the end through this thread's events, so it can
    // only come once the sheet's loop runs.
    connect(&watcher, &QFutureWatcher<int>::finished, sheet.get(), &QuilMessageSheet::quit);
    watcher.setFuture(QtConcurrent::run(call));
    sheet->exec();
    watcher.waitForFinished();
    return watcher.result();
}

void Wizard::warn(const QString& text)
{
    showWarningMsg(StrTable::LoadStr(StrTable::app_name), text, this);
}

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
    warn(result == ERR_VERSION ? StrTable::LoadStr(StrTable::err_version_client) : ErrCode2ErrMsg(result));
    return false;
}

int Wizard::authSession(ConnectionInfo& conn, const TunnelInfo& tunnel, const ProxyInfo& proxy)
{
    return runBehindBusySheet(StrTable::LoadStr(StrTable::msg_test_connect),
                              [&] { return ProBHGetSvrAuth(&conn, proxy, tunnel, conn.use_ssl); });
}

int Wizard::updateClient(ConnectionInfo& conn, const TunnelInfo& tunnel, const ProxyInfo& proxy)
{
    return runBehindBusySheet(StrTable::LoadStr(StrTable::msg_test_connect),
                              [&] { return ProBHUpdateClientBySession(&conn, proxy, tunnel); });
}

int Wizard::getListView(const ConnectionInfo& conn, const TunnelInfo& tunnel, const ProxyInfo& proxy,
                        std::list<View>& views)
{
    const int result = runBehindBusySheet(StrTable::LoadStr(StrTable::msg_checkpass) + ".....", [&] {
        return conn.session.empty() ? ProBHGetListView(&views, conn, proxy, tunnel, conn.use_ssl)
                                    : ProBHGetListViewBySession(&views, conn, proxy, tunnel, nullptr);
    });
    views.remove_if([](const View& view) { return view.is_denied; });
    return result;
}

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
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QWizard::accept();
}

void Wizard::reject()
{
    if (m_mode == MODE_WIZARD && !m_client_mgr->isWizardDone()) {
        LOG_INFO(kComponent, "The first-run wizard was closed before the set-up was done: quit");
        m_client_mgr->hideTrayIcon();
        QWizard::reject();
        QCoreApplication::quit();
        return;
    }
    if (m_mode == MODE_WIZARD)
        QGuiApplication::setQuitOnLastWindowClosed(false);
    QWizard::reject();
}
