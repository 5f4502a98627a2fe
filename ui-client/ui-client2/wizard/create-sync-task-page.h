#pragma once

#include <QString>
#include <QWizardPage>

#include <vector>

#include "include/system-db-data.h"

class ConnectionSettingWidget;
class QLabel;
class QRadioButton;
class QuilComboBox;
class Wizard;

// The new-task wizard's first page: the task goes to a server the client is
// already linked to, chosen from a list, or to another server, which is
// linked here (the connection page's steps) unless it already is.
class CreateSyncTaskPage : public QWizardPage {
    Q_OBJECT

public:
    explicit CreateSyncTaskPage(Wizard* wizard);
    ~CreateSyncTaskPage() override;

    void initializePage() override;
    bool validatePage() override;

    bool isCreateNewSession() const;
    // The linked server's shares into the wizard, from the server or, when
    // it cannot be reached, from its views stored at the last commit.
    void handleNewSession();

public slots:
    void newSessionToggle(bool checked);
    void adjustFocusPolicy();
    void setDefaultBtn();

private:
    bool linkAnotherServer();

    Wizard* const m_wizard;
    ConnectionSettingWidget* m_connection_setting;
    QLabel* m_title_label;
    QLabel* m_desc_label;
    QRadioButton* m_new_session;
    QRadioButton* m_new_bh;
    QuilComboBox* m_existing_nas;
    // The stored connections in the list's order: an item's data is its
    // index here.
    std::vector<ConnectionEntry> m_entries;
    QString m_computer_name;
};
