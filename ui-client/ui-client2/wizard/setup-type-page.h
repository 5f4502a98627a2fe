#pragma once

#include <QString>
#include <QWizardPage>

class QLabel;
class QRadioButton;
class QWidget;
class Wizard;

// The choice between quick setup (the server's "home" with ~/Driftvale) and
// advanced setup (folders of the user's choosing). Quick setup goes to the
// finish page unless its pair is taken, which the new-task wizard explains
// on the pair-in-use page and the first-run wizard, which has none, in a
// warning; a server without a usable "home" share offers advanced setup
// instead.
class SetupTypePage : public QWizardPage {
    Q_OBJECT

public:
    explicit SetupTypePage(Wizard* wizard);

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;
    int nextId() const override { return m_next_id; }

    // ~/Driftvale, cleaned, in native form.
    static QString defaultLocalFolder();

signals:
    void sigSetMode(bool quick);
    void sigInitializeFolers();

public slots:
    void activateButton();

private:
    // Whether the quick pair is taken; if so hands the reason to the
    // pair-in-use page.
    bool isHomeFolderSynced() const;
    // A folder that holds something is merged only when the user agrees.
    bool isLocalFolderReady();
    // Advanced setup from here on.
    bool takeAdvanced();

    int m_next_id = 0;
    Wizard* const m_wizard;
    QLabel* m_title_label;
    QLabel* m_desc_label;
    QLabel* m_quick_mode_desc;
    QLabel* m_advanced_mode_desc;
    QWidget* m_layout_widget;
    QRadioButton* m_quick_mode_radio;
    QRadioButton* m_advanced_mode_radio;
};
