#pragma once

#include <QLineEdit>

class HistoryFilterMenu;
class QuilIconButton;

// The sync log's search field, with the button that opens the filter menu
// inside it on the left. Enter applies the field's text as the keyword.
class HistoryFilterBar : public QLineEdit {
    Q_OBJECT
public:
    explicit HistoryFilterBar(QWidget* parent);

    // The menu is not owned: the log keeps it for the life of the program.
    void setMenu(HistoryFilterMenu* menu);

public slots:
    void keywordChange();

private:
    QuilIconButton* m_menu_button;
    HistoryFilterMenu* m_filter_menu = nullptr;
};
