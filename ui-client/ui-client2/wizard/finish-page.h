#pragma once

#include <QString>
#include <QWizardPage>

#include <memory>

class QEventLoop;
class QLabel;
class PageMask;
class Wizard;

// The last page of both task wizards: it names the server folder, and Done
// turns the chosen pair into one task (its default filter completed against
// the local folder), has the wizard commit it, then shows the closing
// overlay until its own Done.
class FinishPage : public QWizardPage {
    Q_OBJECT

public:
    explicit FinishPage(Wizard* wizard);
    ~FinishPage() override;

    void initializePage() override;
    void cleanupPage() override;
    bool validatePage() override;

signals:
    void sigDeleteWizard_StartToWizard();

public slots:
    // Shows the Back button, whatever its name says.
    void hideBackButton();
    void deleteWizard();
    void openFolderAndControlCenter();
    void slotSetMode(bool mode) { m_is_quick_mode = mode; }

private:
    // The pair being finished: the server folder and the local one, native
    // and not cleaned.
    QString serverFolder() const;
    QString localFolder() const;

    Wizard* const m_wizard;
    QLabel* m_title_label;
    QLabel* m_desc_label;
    QLabel* m_detail;
    QLabel* m_image;
    // A child of the wizard that goes with this page.
    std::unique_ptr<PageMask> m_page_mask;
    bool m_is_quick_mode = true;
    const std::unique_ptr<QEventLoop> m_loop;
};
