#pragma once

#include <QWizardPage>

class QLabel;
class QPushButton;

// The first page of the first-run wizard: a picture with the slogan and one
// large start button that stands in for the wizard's own buttons.
class WelcomePage : public QWizardPage {
    Q_OBJECT

public:
    WelcomePage();

    void initializePage() override;
    bool validatePage() override;

public slots:
    void changeButton();
    void hideButton();

private:
    QLabel* m_welcome_label;
    QLabel* m_desc_label;
    QLabel* m_icon_label;
    QPushButton* m_welcome_btn;
};
