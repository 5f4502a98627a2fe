#pragma once

#include <QWizardPage>

#include "include/connection-info.h"
#include "include/proxy-tunnel-info.h"

class ConnectionSettingWidget;
class QLabel;
class Wizard;

// The page that links the client to a server (the first run's second page,
// the relink's only one). Its validation does the linking: the path test,
// the server's package, the offer of its Hopwire ID, the check that a
// relink names the same server and user, the log-in with the user's
// decision on a certificate that is not trusted or has changed, and the
// view list, all behind the wizard's busy sheet; a relink then stores the
// connection. Every refusal shows one message and leaves the user on the
// page with the fields as they were. The password is neither logged nor
// kept once the log-in is done.
class ConnectionSettingPage : public QWizardPage {
    Q_OBJECT

public:
    // Registers the fields "BHIP", "UserName", "Password" and
    // "ComputerName"; the wizard adopts the page when it registers it.
    explicit ConnectionSettingPage(Wizard* parent);

    void initializePage() override;
    bool validatePage() override;
    // The first run goes on to its set-up type; the relink ends here.
    int nextId() const override;

    ConnectionSettingWidget* settingWidget() const { return m_setting_widget; }

public slots:
    void showPreference();
    void adjustFocusPolicy();
    void hideBackButton();
    void setDefaultBtn();

signals:
    void sigShowGeneralPreference(bool running_mode);

private:
    bool validateSteps();
    static bool canDoLink(const ConnectionInfo& old_connection, const ConnectionInfo& new_connection);
    void showNetworkMgmt();
    void warn(const QString& text);

    QLabel* m_title_label;
    QLabel* m_desc_label;
    Wizard* const m_wizard;
    ConnectionSettingWidget* m_setting_widget;
};
