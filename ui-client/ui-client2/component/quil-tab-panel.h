#pragma once

#include <QWidget>

class QListWidget;
class QListWidgetItem;
class QStackedWidget;

// A row of tab labels over a stack of pages, 600 by 400, a modal window of
// its own. Tabs are only appended.
class QuilTabPanel : public QWidget {
    Q_OBJECT
public:
    QuilTabPanel();
    ~QuilTabPanel() override;

    void insertTab(const QString& tab_text, QWidget* page);

public slots:
    void slotChangePage(QListWidgetItem* current, QListWidgetItem* previous);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QListWidget* m_buttons_container;
    QStackedWidget* m_pages_container;
};
