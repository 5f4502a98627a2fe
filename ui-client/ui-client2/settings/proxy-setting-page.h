#pragma once

#include <QWidget>

#include "include/proxy-tunnel-info.h"

class GeneralSetting;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QRadioButton;
class QVBoxLayout;
class QuilButton;

// The Proxy tab of the global settings: no proxy, the desktop's own
// ("Auto-detect") or a manual one, each optionally with a user name and
// password. "Apply" validates, stores a changed record through the settings
// cache and, while linked and not paused, announces it.
class ProxySettingPage : public QWidget {
    Q_OBJECT
public:
    // parent is the owning GeneralSetting.
    ProxySettingPage(bool from_wizard, QWidget* parent);
    ~ProxySettingPage() override;

    void setRunningMode(bool _running_mode);
    // 0 when the input was valid, changed or not; -1 after a warning.
    int applyButtontnClicked();
    // 0 with proxy_info filled from the controls, or -1 after a warning.
    int checkValidation(ProxyInfo& proxy_info);
    void resetAllEditLine();
    void setProxyGroupStatus(bool status);
    void setSysProxyGroupStatus(bool status);
    void setProxyUserStatus(bool status);

public slots:
    void setToggledNoUseProxy(bool op);
    void setToggledUseSysProxy(bool op);
    void setToggledManualProxy(bool op);
    void setToggledPasswd(bool op);
    void okButtonnClicked();
    void enableOkBtn();
    void enableOkBtn(QString q);

signals:
    void sigIssueConnectionSettingChange();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void warn(int text_id);
    // Announces a stored change, unless in the wizard or paused.
    void announceChange();

    QLabel* m_proxy_ip_label;
    QLabel* m_proxy_port_label;
    QLabel* m_proxy_username_label;
    QLabel* m_proxy_password_label;
    QRadioButton* m_no_proxy_checkbox;
    QRadioButton* m_use_sys_proxy_checkbox;
    QRadioButton* m_manual_checkbox;
    QCheckBox* m_proxy_auth_checkbox;
    QLineEdit* m_proxy_ip_lineedit;
    QLineEdit* m_proxy_port_lineedit;
    QLineEdit* m_proxy_username_lineedit;
    QLineEdit* m_proxy_password_lineedit;
    QVBoxLayout* m_main_layout;
    QHBoxLayout* m_buttons_layout;
    QuilButton* m_cancel_button;
    QuilButton* m_ok_button;
    bool m_running_mode = false;
    const bool m_from_wizard;
    GeneralSetting* const m_parent;
};

// Whether the records differ in use_proxy, use_sys_proxy, the address, the
// port, the user name or the password; the first difference is logged,
// never a password.
bool IsProxyInfoDirty(const ProxyInfo& old_info, const ProxyInfo& new_info);
