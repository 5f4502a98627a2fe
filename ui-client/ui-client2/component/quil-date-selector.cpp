/*
 * Shows a calendar as the popup of a combo box and the chosen day as the box's single entry.
 * QuilCalanderView is an item view because QComboBox accepts only such a view for its popup; it
 * wraps a QCalendarWidget, reshapes the inner widgets it finds by object name, and reports a
 * clicked day or today through sigDateSelect. QuilDateSelector answers in dateSelect(): it swaps
 * its entry, moves the calendar to that month and closes the popup. The entry's data is the date,
 * or an invalid date while the hint shows.
 */
#include "ui-client/ui-client2/component/quil-date-selector.h"

#include <QCalendarWidget>
#include <QHeaderView>
#include <QMenu>
#include <QTableWidget>
#include <QTextCharFormat>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui-client/ui-client2/component/internal/icon-size.h"
#include "ui-client/ui-client2/component/mouse-filters.h"
#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

// January first: month n is at index n - 1, which setUpMonthMenu() and pageChanged() rely on.
const int kMonthTexts[] = {
    StrTable::month_jan, StrTable::month_feb, StrTable::month_mar, StrTable::month_apr,
    StrTable::month_may, StrTable::month_jun, StrTable::month_jul, StrTable::month_aug,
    StrTable::month_sep, StrTable::month_oct, StrTable::month_nov, StrTable::month_dec,
};

// Sunday first, as the weekday row reads.
const int kWeekdayTexts[] = {
    StrTable::sunday,   StrTable::monday, StrTable::tuesday,  StrTable::wednesday,
    StrTable::thursday, StrTable::friday, StrTable::saturday,
};

const int kSectionWidth = 30;

// A month button of the calendar: our image, and the text that says what
// the image does, as its tooltip and its name on the accessibility bus.
void MonthButton(QToolButton* button, int img_id, int text_id)
{
    // The buttons are found by Qt's internal object names; where a name is not found, the calendar
    // is left as it is.
    if (!button)
        return;
    const QPixmap pixmap = DPIinfo::getInstance().getScaledPixmap(img_id);
    button->setIcon(QIcon(pixmap));
    button->setIconSize(kit::IconSize(pixmap));
    const QString text = StrTable::LoadStr(text_id);
    button->setToolTip(text);
    button->setAccessibleName(text);
}

// The watched object owns its filter, so the filter lasts as long as the object it is installed
// on.
template <typename Filter>
void Filtered(QObject* watched)
{
    auto* filter = new Filter;
    filter->setParent(watched);
    watched->installEventFilter(filter);
}

} // namespace

QuilCalanderView::QuilCalanderView(QWidget* parent) : QAbstractItemView(parent)
{
    auto* layout = new QVBoxLayout(this);
    // The popup's 240 pixels hold seven days of 30 only without margins.
    layout->setContentsMargins(0, 0, 0, style::Scaled(4));
    auto* today = new QuilButton(StrTable::LoadStr(StrTable::today), QuilButton::GRAY_BUTTON);
    today->setFixedHeight(style::Scaled(24));
    m_calendar = new QCalendarWidget(this);
    layout->addWidget(m_calendar);
    layout->addWidget(today, 0, Qt::AlignHCenter);
    setSelectionMode(QAbstractItemView::NoSelection);
    // The calendar's own weekday row is turned off because setUpWeekdayHeader() puts another in
    // its place.
    m_calendar->setHorizontalHeaderFormat(QCalendarWidget::NoHorizontalHeader);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    // Qt shows weekend days in red by default; both days take Saturday's format with black text
    // instead.
    QTextCharFormat weekend = m_calendar->weekdayTextFormat(Qt::Saturday);
    weekend.setForeground(QBrush(Qt::black));
    m_calendar->setWeekdayTextFormat(Qt::Saturday, weekend);
    m_calendar->setWeekdayTextFormat(Qt::Sunday, weekend);
    setUpNavigationBar();
    setUpMonthMenu();
    setUpWeekdayHeader();
    connect(m_calendar, SIGNAL(clicked(QDate)), this, SIGNAL(sigDateSelect(QDate)));
    connect(today, SIGNAL(clicked()), this, SLOT(selectToday()));
    // Connected after setUpMonthMenu() has filled the month texts, since pageChanged() indexes
    // them.
    connect(m_calendar, SIGNAL(currentPageChanged(int, int)), this, SLOT(pageChanged(int, int)));
}

void QuilCalanderView::setUpNavigationBar()
{
    MonthButton(m_calendar->findChild<QToolButton*>("qt_calendar_prevmonth"), DPIinfo::BT_PAGING_PREV_NORMAL,
                StrTable::prev_month);
    MonthButton(m_calendar->findChild<QToolButton*>("qt_calendar_nextmonth"), DPIinfo::BT_PAGING_NEXT_NORMAL,
                StrTable::next_month);
    if (QWidget* year = m_calendar->findChild<QWidget*>("qt_calendar_yearedit"))
        year->setAttribute(Qt::WA_MacShowFocusRect, false);
    if (QWidget* bar = m_calendar->findChild<QWidget*>("qt_calendar_navigationbar")) {
        bar->setAutoFillBackground(false);
        // Swallows clicks on the bar's own surface; the buttons on it are widgets of their own and
        // receive theirs first.
        Filtered<MouseButtonFilter>(bar);
    }
}

void QuilCalanderView::setUpMonthMenu()
{
    for (const int id : kMonthTexts)
        m_month_texts << StrTable::LoadStr(id);
    auto* month_button = m_calendar->findChild<QToolButton*>("qt_calendar_monthbutton");
    if (!month_button)
        return;
    if (QMenu* menu = month_button->menu()) {
        for (QAction* action : menu->actions()) {
            // Qt keeps the month's number, 1 to 12, in the action's data, so the right name is
            // found without relying on the menu's order.
            const int month = action->data().toInt();
            if (month >= 1 && month <= 12)
                action->setText(m_month_texts.at(month - 1).left(3));
        }
    }
    // The calendar opens on the current month without a page change, so pageChanged() has not
    // written this name yet.
    month_button->setText(m_month_texts.at(QDate::currentDate().month() - 1));
}

void QuilCalanderView::setUpWeekdayHeader()
{
    // One row of seven cells acts as the weekday row, with the table's real headers hidden.
    m_weekday_table = new QTableWidget(0, 7);
    m_weekday_table->horizontalHeader()->setStyleSheet(style::ScaledSheet(DPIinfo::TABLE_HEADER));
    m_weekday_table->setStyleSheet(style::ScaledSheet(DPIinfo::TABLE));
    m_weekday_table->setFixedHeight(style::Scaled(30));
    m_weekday_table->horizontalHeader()->hide();
    m_weekday_table->verticalHeader()->hide();
    m_weekday_table->insertRow(0);
    for (int column = 0; column < 7; ++column) {
        auto* item = new QTableWidgetItem(StrTable::LoadStr(kWeekdayTexts[column]).left(1));
        item->setTextAlignment(Qt::AlignCenter);
        m_weekday_table->setItem(0, column, item);
    }
    m_weekday_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_weekday_table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    m_weekday_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_weekday_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_weekday_table->setFrameShape(QFrame::NoFrame);
    m_weekday_table->setShowGrid(false);
    if (auto* days = m_calendar->findChild<QTableView*>("qt_calendar_calendarview"))
        days->horizontalHeader()->setDefaultSectionSize(kSectionWidth);
    m_weekday_table->horizontalHeader()->setDefaultSectionSize(kSectionWidth);
    // Shares the table's width evenly among the seven columns.
    m_weekday_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Index 1 lies between the navigation bar and the grid of days. In either branch the calendar
    // becomes the table's parent and so its owner.
    if (auto* calendar_layout = qobject_cast<QVBoxLayout*>(m_calendar->layout()))
        calendar_layout->insertWidget(1, m_weekday_table);
    else
        m_weekday_table->setParent(m_calendar);
}

void QuilCalanderView::setCurrentPage(int year, int month)
{
    m_calendar->setCurrentPage(year, month);
}

// Takes the same way out as a click on a day, so the box handles both in dateSelect().
void QuilCalanderView::selectToday()
{
    emit sigDateSelect(QDate::currentDate());
}

void QuilCalanderView::pageChanged(int, int month)
{
    // After the toolkit has written its own name of the month.
    QTimer::singleShot(0, this, [this, month] {
        // The view is the timer's context, so the call is dropped if the view is destroyed first.
        // The button is looked up only when the timer fires.
        if (auto* month_button = m_calendar->findChild<QToolButton*>("qt_calendar_monthbutton"))
            if (month >= 1 && month <= 12)
                month_button->setText(m_month_texts.at(month - 1));
    });
}

QuilDateSelector::QuilDateSelector(QString text, QWidget* parent)
    : QComboBox(parent), m_calendar_view(new QuilCalanderView(nullptr)), m_hint_text(std::move(text))
{
    // The combo box takes ownership of the view, which was created without a parent.
    setView(m_calendar_view);
    // QComboBox closes its popup on a mouse release in the view or its viewport; swallowing the
    // release keeps the calendar open while the user changes months. Qt runs the filter installed
    // last first, so these must follow setView(), which installs the box's own.
    Filtered<MouseReleaseFilter>(m_calendar_view);
    Filtered<MouseReleaseFilter>(m_calendar_view->viewport());
    addItem(m_hint_text, QDate());
    connect(m_calendar_view, SIGNAL(sigDateSelect(QDate)), this, SLOT(dateSelect(QDate)));
    m_calendar_view->setFixedSize(style::Scaled(240), style::Scaled(260));
    setStyleSheet(style::ScaledSheet(DPIinfo::DATE_SELECTOR));
    setFixedHeight(style::Scaled(32));
}

void QuilDateSelector::showHint()
{
    // The old entry goes before the new one is added, so the box holds exactly one, at index 0.
    removeItem(0);
    addItem(m_hint_text, QDate());
}

void QuilDateSelector::dateSelect(const QDate& date)
{
    // An invalid date counts as no choice: the hint returns and the popup is not closed here.
    if (!date.isValid()) {
        showHint();
        return;
    }
    removeItem(0);
    addItem(date.toString("yyyy-MM-dd"), date);
    setCurrentIndex(0);
    // Makes the calendar open at the chosen month next time, also when the date came from the
    // Today button while another month was showing.
    m_calendar_view->setCurrentPage(date.year(), date.month());
    repaint();
    // The release filters keep the box from closing the popup itself, so it is closed here once a
    // date is chosen.
    hidePopup();
}

// Returns to the hint and the current month without emitting sigDateSelect.
void QuilDateSelector::clearDate()
{
    showHint();
    setCurrentIndex(0);
    const QDate today = QDate::currentDate();
    m_calendar_view->setCurrentPage(today.year(), today.month());
}
