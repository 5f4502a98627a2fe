/*
 * Builds the page around the server form, fills it from the stored connection for a relink, and
 * turns a press of Next or Finish into an attempt to link. validatePage runs validateSteps, which
 * carries one ConnectionInfo through the serverlink helpers: the typed values, the check that they
 * are complete, the path to the server, then the account. The order counts: a relink compares the
 * record's bh_id only after reach has worked on the record. The wizard's mode decides what differs
 * between a first run and a relink, such as the default button and whether the result is stored
 * here.
 */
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
#include "ui-client/ui-client2/wizard/server-link.h"
#include "ui-client/ui-client2/wizard/wizard-internal.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace {

// Servers of this package build and below cannot renew a session, and keep
// the computer name they were linked with.
constexpr long kLastBuildWithoutRenewal = 3465;

ustring Utf8(const QString& text)
{
    return ustring(text.toUtf8().toStdString());
}

QString FromUtf8(const ustring& text)
{
    // c_str carries no length, so the text is read up to its first zero byte.
    return QString::fromUtf8(text.c_str());
}

} // namespace

// The labels and the form are children of the page and are deleted with it; m_wizard is only
// borrowed.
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
    // The label's height is in screen pixels while the layout numbers are unscaled, so the factor
    // is divided out before 18 is added. A title 64 pixels high at a factor of 2 puts the
    // description at 64 / 2 + 18 = 50.
    setWidgetLayout(m_desc_label, 8, static_cast<int>(m_title_label->height() / style::Factor()) + 18,
                    QStringLiteral("QLabel { color: #FFFFFF; font-size: 13px; }"), 580);
    m_setting_widget->move(style::Scaled(80), style::Scaled(160));

    // QWizard would take a combo box's current index as the field's value. Naming the property and
    // its signal makes the field follow the text, typed or chosen.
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
    // The brush needs the picture in logical pixels, hence the division by the device pixel ratio:
    // 1240 by 840 at a ratio of 2 becomes 620 by 420.
    const QPixmap background = DPIinfo::getInstance().getScaledPixmap(DPIinfo::WIZARD_BKG_H);
    QPalette palette = wizard()->palette();
    palette.setBrush(backgroundRole(),
                     QBrush(background.scaled(background.size() / DPIinfo::getInstance().getDPR(),
                                              Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    wizard()->setPalette(palette);

    // Stays hidden until an attempt in the first run finds no path to the server; showNetworkMgmt
    // then shows it.
    m_setting_widget->preferenceButton()->hide();
    m_setting_widget->useSsl()->setChecked(true);
    // A relink starts from the stored connection. The user name is locked because canDoLink would
    // refuse another one, while the server's name stays open: the same server may now have a
    // different address.
    if (m_wizard->getMode() == Wizard::MODE_SIMPLE) {
        ConnectionEntry old;
        m_wizard->getOldConnection(old);
        const ConnectionInfo& info = old.connection_info;
        QLineEdit* computer = m_setting_widget->computerName();
        computer->show();
        computer->setText(FromUtf8(info.computer_name));
        // The limit itself is excluded: build 3465 locks the name, 3466 is the first to let it be
        // changed.
        computer->setEnabled(info.version_info.build_number > kLastBuildWithoutRenewal);
        QLineEdit* server = m_setting_widget->serverName()->lineEdit();
        server->setPlaceholderText(FromUtf8(info.server_name));
        server->setText(FromUtf8(info.server_name));
        m_setting_widget->userName()->setText(FromUtf8(info.username));
        m_setting_widget->userName()->setEnabled(false);
        m_setting_widget->useSsl()->setChecked(info.use_ssl);
    }
    // Both calls wait for the event loop, by which time the wizard has finished changing to this
    // page and its buttons are in place.
    QTimer::singleShot(0, this, &ConnectionSettingPage::adjustFocusPolicy);
    QTimer::singleShot(0, this, &ConnectionSettingPage::hideBackButton);
}

int ConnectionSettingPage::nextId() const
{
    // -1 tells QWizard that no page follows, which gives a relink the Finish button instead of
    // Next.
    return m_wizard->getMode() == Wizard::MODE_WIZARD ? Wizard::Page_Type : -1;
}

void ConnectionSettingPage::showPreference()
{
    emit sigShowGeneralPreference(false);
}

void ConnectionSettingPage::adjustFocusPolicy()
{
    // The form creates its fields with click focus only, so Tab passes them by until this runs.
    // The computer name joins in only for a relink whose server lets it be changed.
    m_setting_widget->serverName()->setFocusPolicy(Qt::StrongFocus);
    m_setting_widget->userName()->setFocusPolicy(Qt::StrongFocus);
    m_setting_widget->password()->setFocusPolicy(Qt::StrongFocus);
    if (m_wizard->getMode() == Wizard::MODE_SIMPLE && m_setting_widget->computerName()->isEnabled())
        m_setting_widget->computerName()->setFocusPolicy(Qt::StrongFocus);
}

void ConnectionSettingPage::hideBackButton()
{
    // wizard() is null while the page belongs to no wizard, and this slot runs from a timer.
    if (wizard())
        wizard()->button(QWizard::BackButton)->hide();
}

void ConnectionSettingPage::setDefaultBtn()
{
    if (!wizard())
        return;
    const QWizard::WizardButton which =
        m_wizard->getMode() == Wizard::MODE_SIMPLE ? QWizard::FinishButton : QWizard::NextButton;
    // Only a QPushButton can be a dialog's default, so a button of another class is left as it is.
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
    // The server is compared by bh_id and not by its typed name, so a known server under a new
    // address passes, while the same user name on another server is refused.
    return old_connection.username == new_connection.username && old_connection.bh_id == new_connection.bh_id;
}

bool ConnectionSettingPage::validatePage()
{
    if (validateSteps())
        return true;
    // After a refusal Enter should try again, so the default goes back to the button that
    // validates this page.
    setDefaultBtn();
    return false;
}

bool ConnectionSettingPage::validateSteps()
{
    // The record, proxy and tunnel are locals built anew on each press, so a failed attempt leaves
    // nothing behind in the page for the next one.
    ConnectionInfo record = serverlink::typedRecord(m_wizard, m_setting_widget->useSsl()->isChecked());
    // In the first run this edit is hidden but still holds the host name the form put there, so
    // the record gets that.
    record.computer_name = Utf8(field(QStringLiteral("ComputerName")).toString());
    ProxyInfo proxy = serverlink::linkProxy(m_wizard);
    TunnelInfo tunnel;
    if (!serverlink::isComplete(this, record))
        return false;
    const serverlink::Reach reached = serverlink::reach(this, m_wizard, record, proxy, tunnel);
    if (reached != serverlink::Reach::kReached) {
        // Only a missing path brings up the settings button, since proxy settings can help there;
        // other failures just end the attempt.
        if (reached == serverlink::Reach::kNoPath)
            showNetworkMgmt();
        return false;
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

    // A first run never reads the empty old entry here, as relink is tested first. The stored
    // session goes into the record only when it is to be renewed, and must be there before
    // linkAccount is called.
    const bool renew = relink && old.connection_info.version_info.build_number > kLastBuildWithoutRenewal;
    if (renew)
        record.session = old.connection_info.session;
    if (!serverlink::linkAccount(this, m_wizard, renew, record, tunnel, proxy))
        return false;

    // A first run has more pages to go and stores nothing yet. When storing fails, the wizard
    // starts over and the false return keeps it from finishing.
    if (relink && m_wizard->finalized() < 0) {
        LOG_ERROR(kComponent, "Failed to finalized");
        showWarningMsg(StrTable::LoadStr(StrTable::app_name), StrTable::LoadStr(StrTable::err_database),
                       nullptr);
        m_wizard->restart();
        return false;
    }
    return true;
}
