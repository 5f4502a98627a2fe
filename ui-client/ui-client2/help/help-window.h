#pragma once

#include <QDialog>

class QTextBrowser;
class QVBoxLayout;

// The locally installed help page in the UI language
// (Driftvale.app/help/help_<code>.html), read once when the window is built.
// Modeless and without a parent; closing it only hides it.
class HelpWindow : public QDialog {
    Q_OBJECT
public:
    HelpWindow();
    ~HelpWindow() override;

    // The page's file for a language code, under the install root.
    static QString pagePath(const QString& code);

private:
    QTextBrowser* txtBrowser;
    QVBoxLayout* m_layout;
};
