#include "ui-client/ui-client2/wizard/connection-setting-page.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTimer>

#include <list>
#include <memory>

#include "include/error-code.h"
#include "lib/autoconn/auto-connect-result.h"
#include "lib/log/logger.h"
#include "ui-client/ui-client2/component/quil-combo-box.h"
#include "ui-client/ui-client2/component/quil-mask.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"
#include "ui-client/ui-client2/component/quil-msg-box.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/wizard/connection-setting-widget.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace {

constexpr char kComponent[] = "wizard_debug";
// Servers of this package build and below cannot renew a session, and keep
// the computer name they were linked with.
constexpr long kLastBuildWithoutRenewal = 3465;

ustring Utf8(const QString& text)
{
    return ustring(text.toUtf8().toStdString());
}

QString FromUtf8(const ustring& text)
{
    return QString::fromUtf8(text.c_str());
}

// A question over over's window: true for the first button.
bool Ask(QWidget* over, const QString& text, const QString& yes, const QString& no, const QString& more = {},
         const QString& title = {})
{
    const auto sheet = std::make_unique<QuilMessageSheet>(QuilMessageSheet::Confirming, text, over->window());
    sheet->button(QMessageBox::Ok)->setText(yes);
    if (!no.isEmpty())
        sheet->button(QMessageBox::Discard)->setText(no);
    sheet->setInformativeText(more);
    if (!title.isEmpty())
        sheet->setWindowTitle(title);
    QuilMask::createMask(sheet.get(), over->window());
    return sheet->exec() == QMessageBox::Ok;
}

} // namespace

ConnectionSettingPage::ConnectionSettingPage(Wizard* parent)
    : QWizardPage(parent),
      m_title_label(new QLabel(StrTable::LoadStr(StrTable::wizard_connection_title), this)),
      m_desc_label(new QLabel(StrTable::LoadStr(StrTable::wizard_connection_desc), this)), m_wizard(parent),
      m_setting_widget(new ConnectionSettingWidget(1.0, this))
{
    m_title_label->setWordWrap(true);
    setWidgetLayout(m_title_label, 8, 18,
                    QStringLiteral("QLabel { color: #FFFFFF; font-size: 18px; font-weight: bold; }"), 580,
                    32);
    m_desc_label->setAlignment(Qt::AlignJustify);
    m_desc_label->setWordWrap(true);
    setWidgetLayout(m_desc_label, 8, static_cast<int>(m_title_label->height() / style::Factor()) + 18,
                    QStringLiteral("QLabel { color: #FFFFFF; font-size: 13px; }"), 580);
    m_setting_widget->move(style::Scaled(80), style::Scaled(160));

    registerField(QStringLiteral("BHIP"), m_setting_widget->serverName(), "currentText",
                  SIGNAL(editTextChanged(const QString&)));
    registerField(QStringLiteral("UserName"), m_setting_widget->userName());
    registerField(QStringLiteral("Password"), m_setting_widget->password());
    registerField(QStringLiteral("ComputerName"), m_setting_widget->computerName());

    connect(m_setting_widget->preferenceButton(), &QPushButton::clicked, this,
            &ConnectionSettingPage::showPreference);
    connect(m_setting_widget->serverName(), &QComboBox::editTextChanged, this,
            &ConnectionSettingPage::adjustFocusPolicy);
}

void ConnectionSettingPage::initializePage()
{
    const QPixmap background = DPIinfo::getInstance().getScaledPixmap(DPIinfo::WIZARD_BKG_H);
    QPalette palette = wizard()->palette();
    palette.setBrush(backgroundRole(),
                     QBrush(background.scaled(background.size() / DPIinfo::getInstance().getDPR(),
                                              Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    wizard()->setPalette(palette);

    m_setting_widget->preferenceButton()->hide();
    m_setting_widget->useSsl()->setChecked(true);
    if (m_wizard->getMode() == Wizard::MODE_SIMPLE) {
        ConnectionEntry old;
        m_wizard->getOldConnection(old);
        const ConnectionInfo& info = old.connection_info;
        QLineEdit* computer = m_setting_widget->computerName();
        computer->show();
        computer->setText(FromUtf8(info.computer_name));
        computer->setEnabled(info.version_info.build_number > kLastBuildWithoutRenewal);
        QLineEdit* server = m_setting_widget->serverName()->lineEdit();
        server->setPlaceholderText(FromUtf8(info.server_name));
        server->setText(FromUtf8(info.server_name));
        m_setting_widget->userName()->setText(FromUtf8(info.username));
        m_setting_widget->userName()->setEnabled(false);
        m_setting_widget->useSsl()->setChecked(info.use_ssl);
    }
    QTimer::singleShot(0, this, &ConnectionSettingPage::adjustFocusPolicy);
    QTimer::singleShot(0, this, &ConnectionSettingPage::hideBackButton);
}

int ConnectionSettingPage::nextId() const
{
    return m_wizard->getMode() == Wizard::MODE_WIZARD ? Wizard::Page_Type : -1;
}

void ConnectionSettingPage::showPreference()
{
    emit sigShowGeneralPreference(false);
}

void ConnectionSettingPage::adjustFocusPolicy()
{
    m_setting_widget->serverName()->setFocusPolicy(Qt::StrongFocus);
    m_setting_widget->userName()->setFocusPolicy(Qt::StrongFocus);
    m_setting_widget->password()->setFocusPolicy(Qt::StrongFocus);
    if (m_wizard->getMode() == Wizard::MODE_SIMPLE && m_setting_widget->computerName()->isEnabled())
        m_setting_widget->computerName()->setFocusPolicy(Qt::StrongFocus);
}

void ConnectionSettingPage::hideBackButton()
{
    if (wizard())
        wizard()->button(QWizard::BackButton)->hide();
}

void ConnectionSettingPage::setDefaultBtn()
{
    if (!wizard())
        return;
    const QWizard::WizardButton which =
        m_wizard->getMode() == Wizard::MODE_SIMPLE ? QWizard::FinishButton : QWizard::NextButton;
    if (auto* button = qobject_cast<QPushButton*>(wizard()->button(which)))
        button->setDefault(true);
}

void ConnectionSettingPage::showNetworkMgmt()
{
    m_setting_widget->preferenceButton()->setVisible(m_wizard->getMode() == Wizard::MODE_WIZARD);
}

void ConnectionSettingPage::warn(const QString& text)
{
    showWarningMsg(StrTable::LoadStr(StrTable::app_name), text, this);
}

bool ConnectionSettingPage::canDoLink(const ConnectionInfo& old_connection,
                                      const ConnectionInfo& new_connection)
{
    return old_connection.username == new_connection.username && old_connection.bh_id == new_connection.bh_id;
}

bool ConnectionSettingPage::sslConnectionWarningResponse(const QString& text,
                                                         const PresentedCertificate& presented)
{
    const QString fingerprint =
        presented.sha256_fingerprint.empty()
            ? QString()
            : QStringLiteral("SHA-256: ") +
                  QString::fromStdString(presented.sha256_fingerprint).toHtmlEscaped();
    return Ask(this, text, StrTable::LoadStr(StrTable::btn_ssl_continue), QString(), fingerprint,
               StrTable::LoadStr(StrTable::title_ssl_warning));
}

int ConnectionSettingPage::logIn(bool renew, ConnectionInfo& conn, const TunnelInfo& tunnel,
                                 const ProxyInfo& proxy)
{
    for (;;) {
        PresentedCertificate presented;
        const int retcode = renew ? m_wizard->updateClient(conn, tunnel, proxy, &presented)
                                  : m_wizard->authSession(conn, tunnel, proxy, &presented);
        if (retcode == ERR_SSL_CHANGE &&
            sslConnectionWarningResponse(StrTable::LoadStr(StrTable::msg_ssl_change), presented)) {
            // The next run learns the new certificate, or asks about it when
            // nothing vouches for it.
            conn.ssl_signature.clear();
            continue;
        }
        if (retcode == ERR_SSL_VERIFY_FAIL && !presented.signature.empty() &&
            sslConnectionWarningResponse(StrTable::LoadStr(StrTable::msg_ssl_error), presented)) {
            // Exactly the certificate the user saw: another one the next run
            // meets is refused as changed.
            conn.ssl_allow_untrust = true;
            conn.ssl_signature = presented.signature;
            continue;
        }
        return retcode;
    }
}

bool ConnectionSettingPage::validatePage()
{
    if (validateSteps())
        return true;
    setDefaultBtn();
    return false;
}

bool ConnectionSettingPage::validateSteps()
{
    ConnectionInfo record;
    record.server_name = Utf8(field(QStringLiteral("BHIP")).toString());
    record.username = Utf8(field(QStringLiteral("UserName")).toString());
    record.password = Utf8(field(QStringLiteral("Password")).toString());
    record.computer_name = Utf8(field(QStringLiteral("ComputerName")).toString());
    record.use_ssl = m_setting_widget->useSsl()->isChecked();
    ProxyInfo proxy = m_wizard->proxySetting();
    TunnelInfo tunnel;
    VersionInfo version;
    LOG_INFO(
        kComponent,
        "Connection test result: proxy %s:%d, proxy user '%s', use proxy %d, use system proxy %d, domain "
        "'%s', host '%s'",
        proxy.proxy_ip.c_str(), proxy.proxy_port, proxy.user_name.c_str(), proxy.use_proxy ? 1 : 0,
        proxy.use_sys_proxy ? 1 : 0, proxy.domain.c_str(), proxy.host.c_str());

    if (record.computer_name.empty() || record.server_name.empty() || record.username.empty()) {
        warn(StrTable::LoadStr(StrTable::err_bh_not_match));
        return false;
    }
    int result = m_wizard->testConnection(record, proxy, tunnel, version);
    if (result <= 0) {
        if (result < 0)
            showNetworkMgmt();
        return false;
    }
    ConnectionEntry entry;
    entry.connection_info = record;
    entry.proxy_info = proxy;
    entry.tunnel_info = tunnel;
    ustring alias;
    if (!m_wizard->queryPkgInfo(entry, alias, version))
        return false;
    record.version_info = version;

    if (!AutoConnectResult::IsHopwire(static_cast<AutoConnectResult::ConnectMethod>(record.c_mode)) &&
        !alias.empty() &&
        Ask(this, StrTable::LoadStr(StrTable::use_hop_wire), StrTable::LoadStr(StrTable::yes),
            StrTable::LoadStr(StrTable::no_need))) {
        record.server_name = alias;
        result = m_wizard->testConnection(record, proxy, tunnel, version);
        if (result <= 0) {
            if (result < 0)
                showNetworkMgmt();
            return false;
        }
    }

    const bool relink = m_wizard->getMode() == Wizard::MODE_SIMPLE;
    ConnectionEntry old;
    if (relink) {
        m_wizard->getOldConnection(old);
        if (!canDoLink(old.connection_info, record)) {
            warn(StrTable::LoadStr(StrTable::err_bh_not_match));
            return false;
        }
        // The certificate trusted before stays trusted, and only that one.
        record.ssl_signature = old.connection_info.ssl_signature;
        record.ssl_allow_untrust = old.connection_info.ssl_allow_untrust;
    }
    m_setting_widget->preferenceButton()->hide();

    const bool renew = relink && old.connection_info.version_info.build_number > kLastBuildWithoutRenewal;
    if (renew)
        record.session = old.connection_info.session;
    result = logIn(renew, record, tunnel, proxy);
    if (result < 0) {
        warn(Wizard::ErrCode2ErrMsg(result));
        return false;
    }
    std::list<View> views;
    result = m_wizard->getListView(record, tunnel, proxy, views);
    if (result < 0) {
        warn(Wizard::ErrCode2ErrMsg(result));
        return false;
    }
    record.linked = 1;
    // From here on the session stands for the account.
    record.password.clear();
    m_wizard->m_v_list = views;
    m_wizard->setConnectionEntry(record, proxy, tunnel);

    if (relink && m_wizard->finalized() < 0) {
        LOG_ERROR(kComponent, "Failed to finalized");
        showWarningMsg(StrTable::LoadStr(StrTable::app_name), StrTable::LoadStr(StrTable::err_database),
                       nullptr);
        m_wizard->restart();
        return false;
    }
    return true;
}
