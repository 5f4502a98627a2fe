/*
 * Chooses the server a new sync task goes to, by one of two radio buttons. A stored connection is
 * picked from a list whose items carry indexes into m_entries, so initializePage fills both
 * together; its shares and its entry are then put into the wizard. Another server is typed into
 * the embedded form and goes through the serverlink steps, ending in the log-in. validatePage
 * tells the wizard of the choice first and then takes one path: a stored server may be offline, a
 * new one must link before the wizard goes on.
 */
#include "ui-client/ui-client2/wizard/create-sync-task-page.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <list>

#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"
#include "ui-client/ui-client2/component/quil-combo-box.h"
#include "ui-client/ui-client2/component/quil-msg-box.h"
#include "ui-client/ui-client2/model/bh-manager.h"
#include "ui-client/ui-client2/model/shell-api.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/wizard/connection-setting-widget.h"
#include "ui-client/ui-client2/wizard/page-look.h"
#include "ui-client/ui-client2/wizard/server-link.h"
#include "ui-client/ui-client2/wizard/wizard-internal.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace {

QRadioButton* Option(const QString& text, QWidget* parent)
{
    auto* radio = new QRadioButton(text, parent);
    radio->setFocusPolicy(Qt::NoFocus);
    // The page's own rule is appended to the shared sheet, so it wins where both set the same
    // property, and the joined text is scaled as a whole.
    radio->setStyleSheet(style::ScaledSheet(
        DPIinfo::getInstance().getOrigStyleSheet(DPIinfo::RADIO_BUTTON) +
        QStringLiteral("QRadioButton { color: #505A64; font: 12px; line-height: 28px; }")));
    return radio;
}

// A share again from the view stored for it at the last commit.
View reverseConvertView(const ServerView& stored)
{
    // One stored privilege becomes two flags: PRIV_NA sets is_denied, PRIV_RO sets is_ro, and
    // another value leaves both false.
    View view;
    view.view_id = stored.view_id;
    view.name = stored.name;
    view.is_encryption = stored.is_encryption;
    view.is_mounted = stored.is_mounted;
    view.is_denied = stored.privilege == ServerView::PRIV_NA;
    view.is_ro = stored.privilege == ServerView::PRIV_RO;
    return view;
}

} // namespace

// At a stretch of 0.9 the form is about 466 units wide, so from its left edge at 114 it ends at
// 580.
CreateSyncTaskPage::CreateSyncTaskPage(Wizard* wizard)
    : QWizardPage(wizard), m_wizard(wizard), m_connection_setting(new ConnectionSettingWidget(0.9, this)),
      m_title_label(new QLabel(StrTable::LoadStr(StrTable::wizard_new_sync_folder_title), this)),
      m_desc_label(new QLabel(StrTable::LoadStr(StrTable::wizard_new_sync_folder_desc), this)),
      m_new_session(Option(StrTable::LoadStr(StrTable::wizard_sync_folder_new_session), this)),
      m_new_bh(Option(StrTable::LoadStr(StrTable::wizard_sync_folder_new_nas), this)),
      m_existing_nas(new QuilComboBox(this))
{
    // The form's computer name edit stays hidden on this page; linkAnotherServer uses this copy
    // instead, which is empty when the name cannot be read.
    if (!SHAPIGetComputerName(m_computer_name))
        m_computer_name.clear();
    wizardlook::placeTitle(m_title_label, m_desc_label, true);
    setWidgetLayout(m_new_session, 93, 130);
    setWidgetLayout(m_existing_nas, 123, 156,
                    QStringLiteral("QComboBox { color: #505A64; font-size: 12px; }"), 150, 28);
    m_existing_nas->setFocusPolicy(Qt::ClickFocus);
    m_existing_nas->setAccessibleName(StrTable::LoadStr(StrTable::wizard_sync_folder_new_session));
    setWidgetLayout(m_new_bh, 93, 204);
    m_connection_setting->move(style::Scaled(114), style::Scaled(222));

    // A wizard keeps one field per name and ignores a second, and ConnectionSettingPage registers
    // these same names.
    registerField(QStringLiteral("BHIP"), m_connection_setting->serverName(), "currentText",
                  SIGNAL(editTextChanged(const QString&)));
    registerField(QStringLiteral("UserName"), m_connection_setting->userName());
    registerField(QStringLiteral("Password"), m_connection_setting->password());
    // One connection is enough: radio buttons of one parent exclude each other, so choosing either
    // one toggles m_new_session.
    connect(m_new_session, &QRadioButton::toggled, this, &CreateSyncTaskPage::newSessionToggle);
    connect(m_connection_setting->serverName(), &QComboBox::editTextChanged, this,
            &CreateSyncTaskPage::adjustFocusPolicy);
}

CreateSyncTaskPage::~CreateSyncTaskPage() = default;

void CreateSyncTaskPage::initializePage()
{
    wizardlook::setBackground(m_wizard, this, DPIinfo::WIZARD_BKG_H);
    m_connection_setting->preferenceButton()->hide();
    m_connection_setting->useSsl()->setChecked(true);
    // Both are emptied first, so that coming back to the page does not list the servers twice. A
    // failed read leaves both empty, which is treated like having no linked server.
    m_existing_nas->clear();
    m_entries.clear();
    std::list<ConnectionEntry> stored;
    if (SystemDB::getConnectionEntryList(stored) == 0)
        m_entries.assign(stored.begin(), stored.end());
    // The index is the item's data, so two servers of the same name are still told apart.
    for (size_t i = 0; i < m_entries.size(); ++i)
        m_existing_nas->addItem(QString::fromUtf8(m_entries[i].connection_info.server_name.c_str()),
                                static_cast<int>(i));
    // Without a linked server there is nothing to choose from.
    m_new_session->setEnabled(!m_entries.empty());
    (m_entries.empty() ? m_new_bh : m_new_session)->setChecked(true);
    // setChecked emits toggled only on a change. With no stored server m_new_session may have been
    // unchecked all along, so no signal comes and the widgets are enabled or disabled by this
    // call.
    newSessionToggle(m_new_session->isChecked());
    QTimer::singleShot(0, this, &CreateSyncTaskPage::adjustFocusPolicy);
}

bool CreateSyncTaskPage::isCreateNewSession() const
{
    return m_new_session->isChecked();
}

void CreateSyncTaskPage::newSessionToggle(bool checked)
{
    m_existing_nas->setEnabled(checked);
    // Disabling the form disables all the fields in it, so only the chosen option's inputs can be
    // used.
    m_connection_setting->setEnabled(!checked);
    if (!checked)
        m_connection_setting->serverName()->lineEdit()->setFocus();
}

void CreateSyncTaskPage::adjustFocusPolicy()
{
    m_connection_setting->serverName()->setFocusPolicy(Qt::StrongFocus);
    m_connection_setting->userName()->setFocusPolicy(Qt::StrongFocus);
    m_connection_setting->password()->setFocusPolicy(Qt::StrongFocus);
}

void CreateSyncTaskPage::setDefaultBtn()
{
    if (auto* next = qobject_cast<QPushButton*>(m_wizard->button(QWizard::NextButton)))
        next->setDefault(true);
}

bool CreateSyncTaskPage::validatePage()
{
    // Set before either path runs, and again on each press, so the wizard has the latest choice
    // even if the user switched options after a refusal.
    m_wizard->setCreateNewSession(isCreateNewSession());
    if (isCreateNewSession()) {
        handleNewSession();
        return true;
    }
    if (linkAnotherServer())
        return true;
    setDefaultBtn();
    return false;
}

bool CreateSyncTaskPage::linkAnotherServer()
{
    ConnectionInfo record = serverlink::typedRecord(m_wizard, m_connection_setting->useSsl()->isChecked());
    record.computer_name = ustring(m_computer_name.toUtf8().toStdString());
    ProxyInfo proxy = serverlink::linkProxy(m_wizard);
    TunnelInfo tunnel;
    if (!serverlink::isComplete(this, record))
        return false;
    if (serverlink::reach(this, m_wizard, record, proxy, tunnel) != serverlink::Reach::kReached)
        return false;
    ConnectionEntry linked;
    // A result of 0 means an entry was found. The lookup goes by bh_id because one server can be
    // typed as a host name or as an address, and it comes before the log-in so that a server
    // already linked is not linked again.
    if (BHManager::getInstance()->getConnectionInfoByBHID(record.bh_id, linked) == 0) {
        showWarningMsg(StrTable::LoadStr(StrTable::app_name), StrTable::LoadStr(StrTable::err_link_same_bh),
                       this);
        return false;
    }
    m_connection_setting->preferenceButton()->hide();
    // The false says that no session is to be renewed: a server new to the client has none stored.
    return serverlink::linkAccount(this, m_wizard, false, record, tunnel, proxy);
}

void CreateSyncTaskPage::handleNewSession()
{
    // With no item the data is invalid and toInt gives 0, not -1. The bounds check catches that:
    // for an empty m_entries, 0 >= 0 returns before the vector is read.
    const int index = m_existing_nas->currentData().toInt();
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size())
        return;
    const ConnectionEntry& entry = m_entries[static_cast<size_t>(index)];
    const ConnectionInfo& info = entry.connection_info;
    if (m_wizard->getListView(info, entry.tunnel_info, entry.proxy_info, m_wizard->m_v_list) != 0) {
        // The server cannot be reached now: its shares as last committed.
        std::list<ServerView> stored;
        // The cast makes the argument match %llu whatever integer type conn_id has.
        if (SystemDB::getServerViewList(info.conn_id, stored) != 0)
            LOG_CRIT(kComponent, "SystemDB::getServerViewList Failed, conn_id = (%llu)",
                     static_cast<unsigned long long>(info.conn_id));
        // Emptied first, so that shares from an earlier pass do not mix with the stored ones.
        m_wizard->m_v_list.clear();
        for (const ServerView& view : stored)
            m_wizard->m_v_list.push_back(reverseConvertView(view));
    }
    // Done for both sources of the shares, so the wizard has the connection even when the server
    // did not answer.
    m_wizard->setConnectionEntry(entry);
}
