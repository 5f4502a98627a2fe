/*
 * Builds the page on which a user picks no proxy, the desktop's proxy or a manual one, and turns
 * the controls into a ProxyInfo record and back. Showing the page loads the stored record into the
 * controls; the OK button validates them into a new record, compares it with the stored one and
 * stores and announces only a difference. The toggle slots keep the enabled state of the fields in
 * step with the chosen radio and the account box. Work that asks the desktop runs on the thread
 * pool, while widgets are touched on the main thread only.
 */
#include "ui-client/ui-client2/settings/proxy-setting-page.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include "lib/log/logger.h"
#include "lib/util/names.h"
#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/component/quil-msg-box.h"
#include "ui-client/ui-client2/model/system-info-manager.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/settings/button-row.h"
#include "ui-client/ui-client2/settings/general-setting.h"
#include "ui-client/ui-client2/settings/scaled-geometry.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

const char kLog[] = "preference_debug";

// The longest host name DNS allows.
constexpr int kMaxHostLength = 253;

// The system flag counts only together with use_proxy: a record with use_proxy false and
// use_sys_proxy true gives false. Both loading and applying use this to decide whether work goes
// to the thread pool.
bool UsesSystemProxy(const ProxyInfo& proxy)
{
    return proxy.use_proxy && proxy.use_sys_proxy;
}

// A host the connection code can use: no blanks or control characters
// inside, not longer than DNS allows. An IPv6 address may come bracketed, as
// in a URL; it is kept bare, as the connection code brackets it itself.
bool HostFromText(QString text, std::string& host)
{
    // "[::1]" becomes "::1", while "[abc]" has no colon, keeps its brackets and is refused by the
    // loop below. Stripping comes before the length test, so the brackets do not count toward the
    // limit.
    if (text.size() > 2 && text.startsWith('[') && text.endsWith(']') && text.contains(':'))
        text = text.mid(1, text.size() - 2);
    if (text.size() > kMaxHostLength)
        return false;
    for (const QChar c : text)
        if (c.isSpace() || !c.isPrint() || c == '[' || c == ']' || c == '/' || c == '@')
            return false;
    host = text.toStdString();
    return true;
}

QLabel* MakeLabel(int text_id, QWidget* page)
{
    auto* label = new QLabel(StrTable::LoadStr(text_id), page);
    label->setStyleSheet(settings::LabelSheet());
    label->setFixedSize(settings::Scaled(120), settings::Scaled(32));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// The radios share the page as parent, which is what makes Qt treat them as one exclusive group;
// giving one another parent would let two be checked at once.
QRadioButton* MakeProxyRadio(int text_id, QWidget* page)
{
    auto* radio = new QRadioButton(StrTable::LoadStr(text_id), page);
    radio->setFocusPolicy(Qt::NoFocus);
    radio->setStyleSheet(settings::ScaledSheet(DPIinfo::RADIO_BUTTON));
    // The radios are moved by hand and no layout sizes them, so the hint sets the minimum to keep
    // the text from being cut. It is read after the style sheet is set, since the sheet's font and
    // spacing change the hint.
    radio->setMinimumSize(radio->sizeHint());
    return radio;
}

QLineEdit* MakeLineEdit(int width, QWidget* page, const QString& accessible_name)
{
    auto* edit = new QLineEdit(page);
    // Width and height are in 96 DPI units: at a factor of 1.25 a width of 150 becomes 187, the
    // fraction of 187.5 being dropped.
    edit->setFixedSize(settings::Scaled(width), settings::Scaled(28));
    edit->setStyleSheet(settings::LineEditSheet());
    edit->setAccessibleName(accessible_name);
    return edit;
}

void Place(QWidget* widget, int x, int y)
{
    widget->move(settings::Scaled(x), settings::Scaled(y));
}

} // namespace

bool IsProxyInfoDirty(const ProxyInfo& old_info, const ProxyInfo& new_info)
{
    if (old_info.use_proxy != new_info.use_proxy) {
        LOG_INFO(kLog, "DIRTY : use_proxy is not equal, old = %d, new = %d", old_info.use_proxy,
                 new_info.use_proxy);
        return true;
    }
    if (old_info.use_sys_proxy != new_info.use_sys_proxy) {
        LOG_INFO(kLog, "DIRTY : use_sys_proxy is not equal, old = %d, new = %d", old_info.use_sys_proxy,
                 new_info.use_sys_proxy);
        return true;
    }
    if (old_info.proxy_ip != new_info.proxy_ip) {
        LOG_INFO(kLog, "DIRTY : proxy ip is not equal, old = %s, new = %s", old_info.proxy_ip.c_str(),
                 new_info.proxy_ip.c_str());
        return true;
    }
    if (old_info.proxy_port != new_info.proxy_port) {
        LOG_INFO(kLog, "DIRTY : proxy port is not equal, old = %d, new = %d", old_info.proxy_port,
                 new_info.proxy_port);
        return true;
    }
    if (old_info.user_name != new_info.user_name) {
        LOG_INFO(kLog, "DIRTY : user name is not equal, old = %s, new = %s", old_info.user_name.c_str(),
                 new_info.user_name.c_str());
        return true;
    }
    if (old_info.password != new_info.password) {
        LOG_INFO(kLog, "DIRTY : password is not equal");
        return true;
    }
    return false;
}

// Members are initialized in the order the header declares them, so the labels exist before the
// line edits, and the stacking of overlapping widgets follows from that. The static_cast checks
// nothing at run time: parent has to be a GeneralSetting, as showEvent calls it.
ProxySettingPage::ProxySettingPage(bool from_wizard, QWidget* parent)
    : QWidget(parent), m_proxy_ip_label(MakeLabel(StrTable::manage_proxy_server_ip, this)),
      m_proxy_port_label(MakeLabel(StrTable::manage_proxy_server_port, this)),
      m_proxy_username_label(MakeLabel(StrTable::manage_proxy_label_username, this)),
      m_proxy_password_label(MakeLabel(StrTable::manage_proxy_label_password, this)),
      m_no_proxy_checkbox(MakeProxyRadio(StrTable::manage_proxy_chk_no_proxy, this)),
      m_use_sys_proxy_checkbox(MakeProxyRadio(StrTable::manage_proxy_chk_sys_proxy, this)),
      m_manual_checkbox(MakeProxyRadio(StrTable::manage_proxy_chk_manual, this)),
      m_proxy_auth_checkbox(new QCheckBox(StrTable::LoadStr(StrTable::manage_proxy_chk_account), this)),
      m_proxy_ip_lineedit(MakeLineEdit(150, this, StrTable::LoadStr(StrTable::manage_proxy_server_ip))),
      m_proxy_port_lineedit(MakeLineEdit(50, this, StrTable::LoadStr(StrTable::manage_proxy_server_port))),
      m_proxy_username_lineedit(
          MakeLineEdit(150, this, StrTable::LoadStr(StrTable::manage_proxy_label_username))),
      m_proxy_password_lineedit(
          MakeLineEdit(150, this, StrTable::LoadStr(StrTable::manage_proxy_label_password))),
      m_from_wizard(from_wizard), m_parent(static_cast<GeneralSetting*>(parent))
{
    m_proxy_auth_checkbox->setFocusPolicy(Qt::NoFocus);
    m_proxy_auth_checkbox->setStyleSheet(settings::ScaledSheet(DPIinfo::CHECK_BOX));
    m_proxy_auth_checkbox->setFixedWidth(settings::Scaled(500));
    m_proxy_password_lineedit->setEchoMode(QLineEdit::Password);
    // A buddy lets a mnemonic in the label's text move the focus to its field.
    m_proxy_ip_label->setBuddy(m_proxy_ip_lineedit);
    m_proxy_port_label->setBuddy(m_proxy_port_lineedit);
    m_proxy_username_label->setBuddy(m_proxy_username_lineedit);
    m_proxy_password_label->setBuddy(m_proxy_password_lineedit);

    // Rows are 32 units apart, the height of a label. Labels reach from x 50 to 170 but the fields
    // start at 160; the fields were created later and so lie on top of the overlap.
    Place(m_no_proxy_checkbox, 20, 0);
    Place(m_use_sys_proxy_checkbox, 20, 32);
    Place(m_manual_checkbox, 20, 64);
    Place(m_proxy_ip_label, 50, 96);
    Place(m_proxy_ip_lineedit, 160, 96);
    Place(m_proxy_port_label, 50, 128);
    Place(m_proxy_port_lineedit, 160, 128);
    Place(m_proxy_auth_checkbox, 160, 160);
    Place(m_proxy_username_label, 50, 192);
    Place(m_proxy_username_lineedit, 160, 192);
    Place(m_proxy_password_label, 50, 224);
    Place(m_proxy_password_lineedit, 160, 224);

    const settings::ButtonRow row = settings::MakeButtonRow(this, parent, from_wizard);
    m_ok_button = row.ok;
    m_cancel_button = row.cancel;
    m_main_layout = row.main_layout;
    m_buttons_layout = row.buttons_layout;

    // Set before the signals are connected, so no toggle slot runs here; the enabled state of the
    // fields is settled by showEvent.
    m_no_proxy_checkbox->setChecked(true);
    m_proxy_auth_checkbox->setChecked(false);

    // These string-based connections are matched by name and signature at run time: renaming a
    // slot still compiles, but the connection then fails with only a warning.
    connect(m_no_proxy_checkbox, SIGNAL(toggled(bool)), this, SLOT(setToggledNoUseProxy(bool)));
    connect(m_use_sys_proxy_checkbox, SIGNAL(toggled(bool)), this, SLOT(setToggledUseSysProxy(bool)));
    connect(m_manual_checkbox, SIGNAL(toggled(bool)), this, SLOT(setToggledManualProxy(bool)));
    connect(m_proxy_auth_checkbox, SIGNAL(toggled(bool)), this, SLOT(setToggledPasswd(bool)));
    // clicked() comes from user action, whereas toggled() also fires when showEvent calls
    // setChecked. Connecting the latter here would count loading the record as an edit.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             m_no_proxy_checkbox, m_use_sys_proxy_checkbox, m_manual_checkbox, m_proxy_auth_checkbox})
        connect(button, SIGNAL(clicked()), this, SLOT(enableOkBtn()));
    connect(m_ok_button, SIGNAL(clicked()), this, SLOT(okButtonnClicked()));
    // textEdited is not emitted by setText or clear, so filling the fields in showEvent does not
    // enable the OK button.
    for (QLineEdit* edit :
         {m_proxy_ip_lineedit, m_proxy_port_lineedit, m_proxy_username_lineedit, m_proxy_password_lineedit})
        connect(edit, SIGNAL(textEdited(QString)), this, SLOT(enableOkBtn(QString)));
}

ProxySettingPage::~ProxySettingPage() = default;

// Decides whether announceChange may emit; the flag starts false, so until this is called with
// true a change is stored without a signal.
void ProxySettingPage::setRunningMode(bool _running_mode)
{
    m_running_mode = _running_mode;
}

void ProxySettingPage::resetAllEditLine()
{
    for (QLineEdit* edit :
         {m_proxy_ip_lineedit, m_proxy_port_lineedit, m_proxy_username_lineedit, m_proxy_password_lineedit})
        edit->clear();
}

void ProxySettingPage::setProxyGroupStatus(bool status)
{
    for (QWidget* widget : std::initializer_list<QWidget*>{
             m_proxy_ip_label, m_proxy_ip_lineedit, m_proxy_port_label, m_proxy_port_lineedit,
             m_proxy_auth_checkbox, m_proxy_username_label, m_proxy_username_lineedit, m_proxy_password_label,
             m_proxy_password_lineedit})
        widget->setEnabled(status);
}

// The two groups move in opposite directions: false turns the address and port off and the account
// controls on, as Auto-detect needs; true does the reverse. The user name and password follow the
// account group here, so callers then call setProxyUserStatus to match the account box.
void ProxySettingPage::setSysProxyGroupStatus(bool status)
{
    for (QWidget* widget : std::initializer_list<QWidget*>{m_proxy_ip_label, m_proxy_ip_lineedit,
                                                           m_proxy_port_label, m_proxy_port_lineedit})
        widget->setEnabled(status);
    for (QWidget* widget : std::initializer_list<QWidget*>{m_proxy_auth_checkbox, m_proxy_username_label,
                                                           m_proxy_username_lineedit, m_proxy_password_label,
                                                           m_proxy_password_lineedit})
        widget->setEnabled(!status);
}

void ProxySettingPage::setProxyUserStatus(bool status)
{
    for (QWidget* widget : std::initializer_list<QWidget*>{m_proxy_username_label, m_proxy_username_lineedit,
                                                           m_proxy_password_label, m_proxy_password_lineedit})
        widget->setEnabled(status);
}

// On a switch Qt first reports the old radio as unchecked, then the new one as checked. With false
// this enables every field for a moment, and the slot of the newly checked radio then sets the
// final state.
void ProxySettingPage::setToggledNoUseProxy(bool op)
{
    setProxyGroupStatus(!op);
}

void ProxySettingPage::setToggledUseSysProxy(bool op)
{
    setSysProxyGroupStatus(!op);
    setProxyUserStatus(m_proxy_auth_checkbox->checkState() != Qt::Unchecked);
}

// The group call also switches the user name and password fields, so the account box has to be
// applied after it. With Manual checked and the box clear, the address stays enabled and those two
// fields end up disabled.
void ProxySettingPage::setToggledManualProxy(bool op)
{
    setProxyGroupStatus(op);
    setProxyUserStatus(m_proxy_auth_checkbox->checkState() != Qt::Unchecked);
}

void ProxySettingPage::setToggledPasswd(bool op)
{
    setProxyUserStatus(op);
}

void ProxySettingPage::enableOkBtn()
{
    m_ok_button->setEnabled(true);
}

void ProxySettingPage::enableOkBtn(QString)
{
    m_ok_button->setEnabled(true);
}

void ProxySettingPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_parent->hasPage(1))
        return;
    // Empties what an earlier showing left, including unsaved typing, because the branches below
    // fill only the fields their mode uses.
    resetAllEditLine();
    // The stored record: in Auto-detect the desktop is asked again on the
    // thread pool, as its answer shows in no field here.
    const ProxyInfo proxy = SystemSettings::getStoredProxySetting();
    if (UsesSystemProxy(proxy))
        QtConcurrent::run([] { SystemSettings::getProxySetting(); });
    if (proxy.use_proxy) {
        if (proxy.use_sys_proxy) {
            m_use_sys_proxy_checkbox->setChecked(true);
        } else {
            m_manual_checkbox->setChecked(true);
            m_proxy_ip_lineedit->setText(QString::fromStdString(proxy.proxy_ip));
            m_proxy_port_lineedit->setText(QString::number(proxy.proxy_port));
        }
        if (!proxy.user_name.empty()) {
            m_proxy_auth_checkbox->setChecked(true);
            const QString user = QString::fromStdString(proxy.user_name);
            // Joins the domain and the user for display: "corp" and "ann" show as "corp/ann", and
            // an empty domain shows just "ann".
            m_proxy_username_lineedit->setText(
                proxy.domain.empty() ? user : QString::fromStdString(proxy.domain) + "/" + user);
            m_proxy_password_lineedit->setText(QString::fromStdString(proxy.password));
        }
    } else {
        m_no_proxy_checkbox->setChecked(true);
        m_proxy_auth_checkbox->setChecked(false);
    }
    // setChecked emits toggled only on a change. On a first show without a proxy the radio is
    // already checked from the constructor, no slot runs, and the fields would stay enabled; so
    // the state is set here in any case.
    if (m_no_proxy_checkbox->isChecked())
        setProxyGroupStatus(false);
    else if (m_use_sys_proxy_checkbox->isChecked())
        setSysProxyGroupStatus(false);
    else
        setProxyGroupStatus(true);
    // Must follow the group calls above, which enable or disable the user name and password
    // without looking at the account box.
    setProxyUserStatus(m_proxy_auth_checkbox->checkState() != Qt::Unchecked);
    // Comes last: the controls now match the stored record, so there is nothing to apply until the
    // user edits or clicks something.
    m_ok_button->setEnabled(false);
}

void ProxySettingPage::warn(int text_id)
{
    showWarningMsg(StrTable::LoadStr(StrTable::app_name), StrTable::LoadStr(text_id), this);
}

// All checks that can fail come before the first write to proxy_info, so a return of -1 leaves it
// untouched. With no proxy chosen it is also left as passed in, so the caller should hand over a
// fresh record.
int ProxySettingPage::checkValidation(ProxyInfo& proxy_info)
{
    const bool manual = m_manual_checkbox->isChecked();
    const bool system = m_use_sys_proxy_checkbox->isChecked();
    if (!manual && !system)
        return 0;
    std::string host;
    int port = 0;
    if (manual) {
        const QString address = m_proxy_ip_lineedit->text().trimmed();
        const QString port_text = m_proxy_port_lineedit->text().trimmed();
        if (address.isEmpty() || port_text.isEmpty()) {
            warn(StrTable::err_proxy_ipport_empty);
            return -1;
        }
        bool number = false;
        // Base 10 makes "0x50" fail, and number is also false for text too large for an int. The
        // range 1 to 65535 is what lets the later cast to uint16_t keep the value.
        port = port_text.toInt(&number, 10);
        if (!number || port < 1 || port > 65535) {
            warn(StrTable::err_invalid_port_number);
            return -1;
        }
        if (!HostFromText(address, host)) {
            warn(StrTable::err_invalid);
            return -1;
        }
    }
    const bool auth = m_proxy_auth_checkbox->isChecked();
    if (auth && m_proxy_username_lineedit->text().isEmpty()) {
        warn(StrTable::err_user_name_empty);
        return -1;
    }
    // With the account box clear, any text left in the two fields is ignored, so clearing the box
    // drops a stored account. An empty password is accepted.
    if (auth) {
        proxy_info.user_name = m_proxy_username_lineedit->text().toStdString();
        proxy_info.password = m_proxy_password_lineedit->text().toStdString();
    }
    proxy_info.use_proxy = true;
    proxy_info.use_sys_proxy = system && !manual;
    // In Auto-detect the address and port keep the values the record came with, as the desktop
    // supplies them.
    if (manual) {
        proxy_info.proxy_ip = host;
        proxy_info.proxy_port = static_cast<uint16_t>(port);
    }
    if (GetSysHostName(proxy_info.host) < 0)
        proxy_info.host.clear();
    // Runs in both proxy modes, also with an empty user name when the account box is clear.
    ParseUsrName(proxy_info.user_name, proxy_info.domain);
    return 0;
}

// The button goes off before validation, so after a warning it stays off until the next edit or
// click on an option.
void ProxySettingPage::okButtonnClicked()
{
    m_ok_button->setEnabled(false);
    applyButtontnClicked();
}

// Called once the record has been stored, so a skipped signal loses no setting.
void ProxySettingPage::announceChange()
{
    if (m_running_mode && SystemInfoManager::getInstance()->getSysStatus() != SystemInfoManager::SYS_PAUSE)
        emit sigIssueConnectionSettingChange();
}

int ProxySettingPage::applyButtontnClicked()
{
    ProxyInfo new_info;
    // The stored record, not a fresh desktop answer: in Auto-detect the new
    // record differs from it all the same (an empty address against the
    // desktop's).
    const ProxyInfo old_info = SystemSettings::getStoredProxySetting();
    if (checkValidation(new_info) < 0)
        return -1;
    if (IsProxyInfoDirty(old_info, new_info)) {
        if (UsesSystemProxy(new_info)) {
            // Storing asks the desktop, which may take its 30 s: off the main
            // thread, and announced once the answer is in.
            auto* watcher = new QFutureWatcher<void>(this);
            // Connected before setFuture so that a quick finish is not missed. The page is both
            // parent and context: if it is destroyed first, the watcher goes with it and the
            // lambda does not run.
            connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
                announceChange();
                watcher->deleteLater();
            });
            // The task holds its own copy of new_info, because this method returns while the store
            // may still be running.
            watcher->setFuture(QtConcurrent::run([new_info] { SystemSettings::setProxySetting(new_info); }));
        } else {
            SystemSettings::setProxySetting(new_info);
            announceChange();
        }
    }
    // Reached for every valid input, changed or not; in Auto-detect the store may still be under
    // way at this point.
    LOG_INFO(kLog, "apply proxy %s:%d, user '%s', use_proxy %d, domain '%s', host '%s'",
             new_info.proxy_ip.c_str(), new_info.proxy_port, new_info.user_name.c_str(), new_info.use_proxy,
             new_info.domain.c_str(), new_info.host.c_str());
    return 0;
}
