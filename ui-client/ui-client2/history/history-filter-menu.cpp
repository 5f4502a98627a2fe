/*
 * Keeps two copies of the filter: the widgets, which the user edits freely, and m_status, which
 * the getters return. applyStatus copies the widgets into m_status and signals the change;
 * setKeyWord does so for the keyword alone. clearStatus resets both copies without a signal.
 * Choosing a date preset only fills the two date selectors, so it too waits for applyStatus.
 */
#include "ui-client/ui-client2/history/history-filter-menu.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ui-client/ui-client2/component/mouse-filters.h"
#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/component/quil-combo-box.h"
#include "ui-client/ui-client2/component/quil-date-selector.h"
#include "ui-client/ui-client2/history/history-field-style.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

QLabel* GroupLabel(int text_id, QWidget* parent)
{
    return new QLabel(StrTable::LoadStr(text_id) + ":", parent);
}

// Selects the entry carrying value; the choice stays when none does.
void SelectValue(QComboBox* combo, int value)
{
    const int index = combo->findData(value);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

QDate DateOf(const QuilDateSelector* selector)
{
    // Data that holds no date converts to a null QDate, which the filter takes as no bound on that
    // side.
    return selector->currentData().toDate();
}

void ShowDate(QuilDateSelector* selector, const QDate& date)
{
    if (date.isValid())
        selector->dateSelect(date);
    else
        selector->clearDate();
}

} // namespace

HistoryFilterMenu::HistoryFilterMenu(QWidget* parent)
    : QMenu(parent), m_status(std::make_unique<FilterStatus>())
{
    // The widgets must exist first, because clearStatus writes to them and reads the combo boxes
    // back.
    buildContent();
    clearStatus();
}

HistoryFilterMenu::~HistoryFilterMenu() = default;

void HistoryFilterMenu::buildContent()
{
    setFixedSize(style::Scaled(370), style::Scaled(340));
    setStyleSheet(style::ScaledSheet(DPIinfo::FILTER_MENU));
    // A release inside the menu would close it while the user edits it.
    auto* release_filter = new MouseReleaseFilter();
    // The menu owns the filter object, since installEventFilter doesn't take ownership.
    release_filter->setParent(this);
    installEventFilter(release_filter);

    m_keyword_label = GroupLabel(StrTable::history_keyword, this);
    m_keyword_edit = new QLineEdit(this);
    m_keyword_edit->setFixedHeight(style::Scaled(28));
    m_keyword_edit->setStyleSheet(style::ScaledSheet(HistoryFieldStyle(false)));
    m_keyword_edit->setAccessibleName(StrTable::LoadStr(StrTable::history_keyword));

    m_date_range_label = GroupLabel(StrTable::history_date_range, this);
    m_date_range_combo = new QuilComboBox(this);
    m_date_range_combo->setFixedHeight(style::Scaled(28));
    // The entries carry their enum value as data, and the code looks them up by it, so neither the
    // translated text nor the position matters.
    m_date_range_combo->addItem(StrTable::LoadStr(StrTable::history_customize), DR_CUSTOMIZED);
    m_date_range_combo->addItem(StrTable::LoadStr(StrTable::today), DR_TODAY);
    m_date_range_combo->addItem(StrTable::LoadStr(StrTable::history_yesterday), DR_YESTERDAY);
    m_date_range_combo->addItem(StrTable::LoadStr(StrTable::history_last_week), DR_LAST_WEEK);
    m_date_range_combo->addItem(StrTable::LoadStr(StrTable::history_last_month), DR_LAST_MONTH);

    m_date_label = GroupLabel(StrTable::history_date, this);
    m_from_date = new QuilDateSelector(StrTable::LoadStr(StrTable::history_from), this);
    m_to_date = new QuilDateSelector(StrTable::LoadStr(StrTable::history_to), this);

    m_event_label = GroupLabel(StrTable::history_type, this);
    m_event_combo = new QuilComboBox(this);
    m_event_combo->setFixedHeight(style::Scaled(28));
    m_event_combo->addItem(StrTable::LoadStr(StrTable::history_all_event), FA_ALL);
    m_event_combo->addItem(StrTable::LoadStr(StrTable::history_download), FA_DOWNLOAD);
    m_event_combo->addItem(StrTable::LoadStr(StrTable::history_upload), FA_UPLOAD);
    m_event_combo->addItem(StrTable::LoadStr(StrTable::history_delete), FA_REMOVE);
    m_event_combo->addItem(StrTable::LoadStr(StrTable::history_rename), FA_RENAME);

    m_apply_btn = new QuilButton(StrTable::LoadStr(StrTable::history_search), QuilButton::BLUE_BUTTON);
    m_reset_btn = new QuilButton(StrTable::LoadStr(StrTable::history_reset), QuilButton::GRAY_BUTTON);

    auto* dates = new QHBoxLayout();
    dates->addWidget(m_from_date, 1);
    dates->addWidget(m_to_date, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(m_apply_btn);
    buttons->addWidget(m_reset_btn);

    // The Search and Reset buttons were made without a parent; they become children of the menu
    // when their row is added to this layout.
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignVCenter);
    layout->addStretch();
    layout->addWidget(m_keyword_label);
    layout->addWidget(m_keyword_edit);
    layout->addStretch();
    layout->addWidget(m_date_range_label);
    layout->addWidget(m_date_range_combo);
    layout->addStretch();
    layout->addWidget(m_date_label);
    layout->addLayout(dates);
    layout->addStretch();
    layout->addWidget(m_event_label);
    layout->addWidget(m_event_combo);
    layout->addStretch();
    layout->addLayout(buttons);
    layout->addStretch();

    connect(m_apply_btn, SIGNAL(clicked()), this, SLOT(applyStatus()));
    connect(m_reset_btn, SIGNAL(clicked()), this, SLOT(clearStatus()));
    connect(m_keyword_edit, SIGNAL(returnPressed()), this, SLOT(applyStatus()));
    // Connected after the entries are added: the first addItem moves the index from -1 to 0 and
    // would otherwise run changeDateRange during construction.
    connect(m_date_range_combo, SIGNAL(currentIndexChanged(int)), this, SLOT(changeDateRange()));
}

void HistoryFilterMenu::setKeyWord(const QString& keyword)
{
    // Writes the status directly instead of going through applyStatus, which would also pick up
    // unapplied edits from the other fields.
    m_status->keyword = keyword;
    m_keyword_edit->setText(keyword);
    emit sigFilterChange_StartToSyncLog();
}

void HistoryFilterMenu::applyStatus()
{
    // The bounds come from the selectors, which a preset has already filled in. The preset itself
    // is stored only so that showEvent can select it again.
    m_status->from = DateOf(m_from_date);
    m_status->to = DateOf(m_to_date);
    m_status->date_range = static_cast<DateRange>(m_date_range_combo->currentData().toInt());
    m_status->keyword = m_keyword_edit->text();
    m_status->filtered_action = static_cast<FilterAction>(m_event_combo->currentData().toInt());
    // Emitted last, because a directly connected receiver reads the getters before this call
    // returns.
    emit sigFilterChange_StartToSyncLog();
}

// Resets the widgets only; m_status keeps the applied filter. If the range combo changes here,
// changeDateRange runs and clears the dates too, which agrees with the lines above it.
void HistoryFilterMenu::clearData()
{
    m_from_date->clearDate();
    m_to_date->clearDate();
    m_keyword_edit->clear();
    SelectValue(m_event_combo, FA_ALL);
    SelectValue(m_date_range_combo, DR_CUSTOMIZED);
}

void HistoryFilterMenu::clearStatus()
{
    // The fields go first because the action and the range are read back from the combo boxes
    // below. No signal is sent, so a caller that wants new rows asks for them itself, as SyncLog
    // does with resetPage after clearFilter.
    clearData();
    m_status->from = QDate();
    m_status->to = QDate();
    m_status->keyword.clear();
    m_status->filtered_action = static_cast<FilterAction>(m_event_combo->currentData().toInt());
    m_status->date_range = static_cast<DateRange>(m_date_range_combo->currentData().toInt());
}

void HistoryFilterMenu::changeDateRange()
{
    const QDate today = m_today();
    // Sunday is the first day of a week here: Qt counts it 7.
    const int weekday = today.dayOfWeek() % 7;
    // Counting from the first of the month avoids month lengths: on 10 March the preset runs from
    // 1 February to the day before 1 March, whether that is the 28th or the 29th. In January it
    // goes back to December of the year before.
    const QDate month_start(today.year(), today.month(), 1);
    QDate from;
    QDate to;
    switch (m_date_range_combo->currentData().toInt()) {
    case DR_TODAY:
        from = to = today;
        break;
    case DR_YESTERDAY:
        from = to = today.addDays(-1);
        break;
    case DR_LAST_WEEK:
        // The last full week, Sunday to Saturday. On Wednesday the 15th weekday is 3, so the range
        // starts 10 days back on Sunday the 5th and ends 4 days back on Saturday the 11th. On a
        // Sunday it is 0, giving 7 and 1 days back.
        from = today.addDays(-(weekday + 7));
        to = today.addDays(-(weekday + 1));
        break;
    case DR_LAST_MONTH:
        from = month_start.addMonths(-1);
        to = month_start.addDays(-1);
        break;
    // A customized range leaves both dates null, so the selectors are cleared for the user to fill
    // in.
    default:
        break;
    }
    ShowDate(m_from_date, from);
    ShowDate(m_to_date, to);
}

void HistoryFilterMenu::showEvent(QShowEvent* event)
{
    ShowDate(m_from_date, m_status->from);
    ShowDate(m_to_date, m_status->to);
    SelectValue(m_date_range_combo, m_status->date_range);
    SelectValue(m_event_combo, m_status->filtered_action);
    m_keyword_edit->setText(m_status->keyword);
    QMenu::showEvent(event);
}
