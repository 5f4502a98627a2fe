#pragma once

#include <QAbstractItemView>
#include <QComboBox>
#include <QDate>
#include <QStringList>

class QCalendarWidget;
class QTableWidget;

// A month calendar with the text table's month and weekday names and a
// Today button, as the popup of a date selector. Not a real item view.
class QuilCalanderView : public QAbstractItemView {
    Q_OBJECT
public:
    explicit QuilCalanderView(QWidget* parent);
    ~QuilCalanderView() override = default;

    void setCurrentPage(int year, int month);

    QRect visualRect(const QModelIndex&) const override { return QRect(0, 0, 0, 0); }
    void scrollTo(const QModelIndex&, ScrollHint) override {}
    QModelIndex indexAt(const QPoint&) const override { return {}; }

signals:
    void sigDateSelect(const QDate& date);

protected:
    QModelIndex moveCursor(CursorAction, Qt::KeyboardModifiers) override { return {}; }
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override { return 0; }
    bool isIndexHidden(const QModelIndex&) const override { return true; }
    void setSelection(const QRect&, QItemSelectionModel::SelectionFlags) override {}
    QRegion visualRegionForSelection(const QItemSelection&) const override { return {}; }

private slots:
    void selectToday();
    void pageChanged(int year, int month);

private:
    void setUpNavigationBar();
    void setUpMonthMenu();
    void setUpWeekdayHeader();

    QTableWidget* m_weekday_table = nullptr;
    QStringList m_month_texts;
    QCalendarWidget* m_calendar = nullptr;
};

// A date field: the hint text until a date is chosen, then the date as
// "yyyy-MM-dd"; its one item's data is the date (invalid for the hint).
class QuilDateSelector : public QComboBox {
    Q_OBJECT
public:
    QuilDateSelector(QString text, QWidget* parent);
    ~QuilDateSelector() override = default;

    // Back to the hint; the calendar shows the current month.
    void clearDate();

public slots:
    // The date, or the hint for an invalid one.
    void dateSelect(const QDate& date);

private:
    void showHint();

    QuilCalanderView* m_calendar_view;
    QString m_hint_text;
};
