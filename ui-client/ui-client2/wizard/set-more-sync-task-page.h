#pragma once

#include <QWizardPage>

class QLabel;
class Wizard;

// The new-task wizard's answer to quick setup when its pair is taken: no
// task is made, Done opens the folder already linked to "home", and a link
// leads on to advanced setup.
class SetMoreSyncTaskPage : public QWizardPage {
    Q_OBJECT

public:
    enum WarningType {
        NONE = 0,
        LOCAL_FOLDER_USED = 1,
        LOCAL_FOLDER_CONFLICT = 2,
        SERVER_FOLDER_USED = 3,
        SERVER_FOLDER_CONFLICT = 4,
    };

    explicit SetMoreSyncTaskPage(Wizard* wizard);

    void initializePage() override;
    bool validatePage() override;
    int nextId() const override;

    void setState(bool going_to_advanced) { m_is_going_to_advance_mode = going_to_advanced; }
    void setWarning(WarningType type) { m_warn_type = type; }

signals:
    void sigUnblockSystemTray_StartToWizard();
    void sigSetMode(bool quick);

public slots:
    void advanceLinkClick();

private:
    Wizard* const m_wizard;
    QLabel* m_title_label;
    QLabel* m_desc_label;
    QLabel* m_detail;
    QLabel* m_image;
    bool m_is_going_to_advance_mode = false;
    WarningType m_warn_type = NONE;
};
