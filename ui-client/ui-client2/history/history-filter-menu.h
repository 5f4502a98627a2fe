#pragma once

#include <functional>
#include <memory>

#include <QDate>
#include <QMenu>
#include <QString>

class QLabel;
class QLineEdit;
class QShowEvent;
class QuilButton;
class QuilComboBox;
class QuilDateSelector;

// The drop-down of the sync log's search field: a keyword, a date range and
// an event type. What the fields show becomes the filter the log reads only
// when the user applies it, so unapplied edits never reach a page load.
class HistoryFilterMenu : public QMenu {
    Q_OBJECT
public:
    enum FilterAction { FA_ALL = 0, FA_DOWNLOAD = 1, FA_UPLOAD = 2, FA_REMOVE = 4, FA_RENAME = 8 };
    enum DateRange { DR_CUSTOMIZED = 0, DR_TODAY = 1, DR_YESTERDAY = 2, DR_LAST_WEEK = 3, DR_LAST_MONTH = 4 };

    // The filter as last applied.
    struct FilterStatus {
        QDate from; // null for no lower bound
        QDate to;   // null for no upper bound
        DateRange date_range = DR_CUSTOMIZED;
        FilterAction filtered_action = FA_ALL;
        QString keyword;
    };

    explicit HistoryFilterMenu(QWidget* parent);
    ~HistoryFilterMenu() override;

    QDate getBeginDate() const { return m_status->from; }
    QDate getEndDate() const { return m_status->to; }
    QString getKeyWord() const { return m_status->keyword; }
    FilterAction getFilterAction() const { return m_status->filtered_action; }

    // Applies a keyword at once, the other settings kept.
    void setKeyWord(const QString& keyword);

    // Where the date presets take today's date from; tests pin it.
    void setToday(std::function<QDate()> today) { m_today = std::move(today); }

signals:
    void sigFilterChange_StartToSyncLog();

public slots:
    void applyStatus();
    void clearStatus();
    void changeDateRange();
    void clearData();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildContent();

    std::function<QDate()> m_today = &QDate::currentDate;
    QLabel* m_keyword_label;
    QLineEdit* m_keyword_edit;
    QLabel* m_event_label;
    QuilComboBox* m_event_combo;
    QLabel* m_date_range_label;
    QuilComboBox* m_date_range_combo;
    QLabel* m_date_label;
    QuilDateSelector* m_from_date;
    QuilDateSelector* m_to_date;
    QuilButton* m_apply_btn;
    QuilButton* m_reset_btn;
    std::unique_ptr<FilterStatus> m_status;
};
