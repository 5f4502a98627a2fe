#pragma once

#include <QWidget>

class OptionSettingPage;
class ProxySettingPage;
class QListWidget;
class QListWidgetItem;
class QStackedWidget;

// The global settings: a strip of two tabs, "General" and "Proxy", over their
// pages. The control centre's fourth page (running mode, both tabs) or, from
// the set-up wizard, a window of its own with the Proxy tab alone.
class GeneralSetting : public QWidget {
    Q_OBJECT
public:
    GeneralSetting(bool running_mode, bool from_wizard);
    ~GeneralSetting() override;

    // 0 the General page (offered in running mode), 1 the Proxy page.
    bool hasPage(int pageIdx) const;
    int getDefaultPage() const;
    void setCurrentPage(int item);

    ProxySettingPage* proxyPage() const { return m_proxy_page; }
    OptionSettingPage* optionPage() const { return m_option_page; }

signals:
    void sigIssueConnectionSettingChange();
    void sigIssueSystemSettingChange();

public slots:
    void slotChangePage(QListWidgetItem* current, QListWidgetItem* previous);
    void slotMoveBackTabs();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void createIcons();

    QListWidget* m_general_buttons_container;
    QStackedWidget* m_general_pages_container;
    QListWidgetItem* m_proxy_button;
    QListWidgetItem* m_option_button;
    ProxySettingPage* m_proxy_page;
    OptionSettingPage* m_option_page;
    const bool m_running_mode;
    const bool m_from_wizard;
};
