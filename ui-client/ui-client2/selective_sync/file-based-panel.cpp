/*
 * Edits a file size limit and a set of file-name patterns. The set is the state and the table only
 * its picture: reload, addNewFilter and delFilter change the set and then rebuild all rows from it
 * through refreshTable. The size has no copy of its own and is read from its field on request.
 * User changes are announced by sigFilterChanged after the new values are in place, so a listener
 * can read them back at once, while reload stays silent.
 */
#include "ui-client/ui-client2/selective_sync/file-based-panel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRegExpValidator>
#include <QTableWidget>
#include <QVBoxLayout>

#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/settings/scaled-geometry.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

using settings::Scaled;

namespace {

constexpr int kMaxFileSizeMb = 10240000;
constexpr int kMaxPatternLength = 255;

const char kTableSheet[] =
    "QTableWidget { background-color: #FFFFFF; color: #505A64; font-size: 12px; padding: 0px; margin: 0px; "
    "border: 1px solid #D7E1EB; }\n"
    "QTableWidget::item { border-bottom: 1px solid #EBF0F5; }\n"
    "QTableWidget::item:selected { background-color: #E6F5FF; color: #505A64; }";

// The label has no parent yet; it gets one when its layout belongs to a widget.
QLabel* WrappedLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setStyleSheet(settings::LabelSheet());
    return label;
}

// Returns the icon and writes its size in logical pixels to logical, which must not be null. The
// pixmap is measured in device pixels, so 32 pixels at a ratio of 2 give an icon size of 16. A
// negative disabled number means that no separate picture is added for the disabled state.
QIcon ButtonIcon(int normal, int disabled, QSize* logical)
{
    const DPIinfo& dpi = DPIinfo::getInstance();
    const QPixmap pixmap = dpi.getScaledPixmap(normal);
    QIcon icon(pixmap);
    if (disabled >= 0)
        icon.addPixmap(dpi.getScaledPixmap(disabled), QIcon::Disabled);
    *logical = QSize(qRound(pixmap.width() / dpi.getDPR()), qRound(pixmap.height() / dpi.getDPR()));
    return icon;
}

} // namespace

// Fills the cell of one row and knows nothing of its pattern or row number: it only passes the
// click on, and addTableWidgetItem ties that click to a row. The button keeps to the right so that
// the pattern, drawn by the item in the same cell, stays readable on the left.
BlackNameDelBtn::BlackNameDelBtn()
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QuilButton(QString(), QuilButton::DEFAULT_BUTTON);
    QSize size;
    button->setIcon(ButtonIcon(DPIinfo::BT_DEL, DPIinfo::BT_DEL_DISABLE, &size));
    button->setIconSize(size);
    button->setFixedSize(Scaled(30), Scaled(22));
    button->setAccessibleName(StrTable::LoadStr(StrTable::btn_shareitem_delete));
    layout->addWidget(button, 0, Qt::AlignRight);
    connect(button, &QPushButton::clicked, this, &BlackNameDelBtn::clickedRemove);
}

FileBasedPanel::FileBasedPanel()
    : m_file_size_edit(new QLineEdit), m_table_widget(new QTableWidget), m_file_name_edit(new QLineEdit),
      m_btn_add(new QuilButton(QString(), QuilButton::DEFAULT_BUTTON))
{
    auto* main_layout = new QVBoxLayout(this);
    main_layout->setSpacing(Scaled(10));
    main_layout->setContentsMargins(Scaled(10), Scaled(15), Scaled(10), Scaled(10));
    setStyleSheet(settings::ScaledSheet(QStringLiteral("QDialog { background-color: White; }")));
    main_layout->addWidget(WrappedLabel(StrTable::LoadStr(StrTable::selective_sync_file_title)));

    auto* size_row = new QHBoxLayout;
    size_row->addWidget(WrappedLabel(StrTable::LoadStr(StrTable::file_max_size_label)));
    m_file_size_edit->setFixedHeight(Scaled(28));
    m_file_size_edit->setValidator(new QIntValidator(0, kMaxFileSizeMb, m_file_size_edit));
    m_file_size_edit->setToolTip(StrTable::LoadStr(StrTable::file_max_size_limit));
    m_file_size_edit->setAccessibleName(StrTable::LoadStr(StrTable::file_max_size_label));
    m_file_size_edit->setStyleSheet(settings::LineEditSheet());
    size_row->addWidget(m_file_size_edit);
    main_layout->addLayout(size_row);

    auto* name_layout = new QVBoxLayout;
    name_layout->setSpacing(Scaled(6));
    name_layout->setContentsMargins(0, 0, 0, 0);
    name_layout->addWidget(WrappedLabel(StrTable::LoadStr(StrTable::file_black_list_label)));
    initializeFileNameTable();
    name_layout->addWidget(m_table_widget);

    auto* edit_row = new QHBoxLayout;
    edit_row->setSpacing(0);
    m_file_name_edit->setFixedHeight(Scaled(28));
    m_file_name_edit->setPlaceholderText(StrTable::LoadStr(StrTable::block_file_name_tool_tip));
    m_file_name_edit->setAccessibleName(m_file_name_edit->placeholderText());
    m_file_name_edit->setMaxLength(kMaxPatternLength);
    // One or more characters that are legal in a file name, with an optional star at either end:
    // "*.tmp" and "draft*" match, "a*b" and "a/b" do not. A lone "*" is an unfinished match, which
    // a validator lets stand while typing, so addNewFilter has to check for it itself.
    m_file_name_edit->setValidator(new QRegExpValidator(
        QRegExp(QStringLiteral("[\\*]?[^\\*:\\?\"<>\\|\\\\/]+[\\*]?")), m_file_name_edit));
    m_file_name_edit->setStyleSheet(settings::LineEditSheet());
    edit_row->addWidget(m_file_name_edit);
    edit_row->addSpacing(Scaled(10));
    QSize size;
    m_btn_add->setIcon(ButtonIcon(DPIinfo::BT_ICON_CREATE2, -1, &size));
    m_btn_add->setIconSize(size);
    m_btn_add->setFixedSize(Scaled(36), Scaled(28));
    m_btn_add->setAccessibleName(StrTable::LoadStr(StrTable::session_add_btn));
    edit_row->addWidget(m_btn_add);
    name_layout->addLayout(edit_row);
    main_layout->addLayout(name_layout);

    // textEdited is sent for typing but not for setText, which is what keeps reload from reporting
    // its own values as a change.
    connect(m_file_size_edit, &QLineEdit::textEdited, this, &FileBasedPanel::sigFilterChanged);
    connect(m_btn_add, &QPushButton::clicked, this, &FileBasedPanel::addNewFilter);
}

void FileBasedPanel::initializeFileNameTable()
{
    QTableWidget* table = m_table_widget;
    table->setRowCount(0);
    // The column has to exist before the labels are set, since labels are given only to columns
    // already there.
    table->setColumnCount(1);
    table->setHorizontalHeaderLabels({StrTable::LoadStr(StrTable::block_file_table_title)});
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    header->setFixedHeight(Scaled(28));
    header->setStyleSheet(settings::ScaledSheet(DPIinfo::TABLE_HEADER));
    table->verticalHeader()->setVisible(false);
    table->verticalHeader()->setDefaultSectionSize(Scaled(28));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->setFocusPolicy(Qt::NoFocus);
    // The two sheets are joined because a second setStyleSheet call would replace the first.
    table->setStyleSheet(settings::ScaledSheet(kTableSheet) + settings::ScaledSheet(DPIinfo::SCROLLBAR));
}

void FileBasedPanel::reload(uint64_t max_file_size_mb, const std::set<QString>& patterns)
{
    setFileSizeLineEdit(max_file_size_mb);
    // The set is copied, so later edits here do not reach the caller's own until it fetches them.
    m_block_name_list = patterns;
    refreshTable();
}

uint64_t FileBasedPanel::getFileSizeLineFromEdit() const
{
    bool ok = false;
    const qulonglong size = m_file_size_edit->text().toULongLong(&ok);
    return ok ? size : 0;
}

void FileBasedPanel::setFileSizeLineEdit(uint64_t size_mb)
{
    m_file_size_edit->setText(QString::number(size_mb));
}

void FileBasedPanel::addNewFilter()
{
    const QString text = m_file_name_edit->text();
    // A pattern already listed is not added again and no change is signalled; the text stays in
    // the field to be altered.
    if (text.isEmpty() || m_block_name_list.count(text) != 0)
        return;
    // "*." names no file, and a lone "*" would be an empty prefix, which the
    // filter file cannot hold.
    if (text == QLatin1String("*.") || text == QLatin1String("*")) {
        m_file_name_edit->clear();
        return;
    }
    // The set, the table and the field are brought up to date before the signal goes out.
    m_block_name_list.insert(text);
    refreshTable();
    m_file_name_edit->clear();
    emit sigFilterChanged();
}

void FileBasedPanel::delFilter(int row)
{
    const QTableWidgetItem* item = m_table_widget->item(row, 0);
    // A row outside the table has no item, and nothing is removed or signalled.
    if (!item)
        return;
    // The item's text is the key in the set. It has to be used before refreshTable, which deletes
    // the item.
    m_block_name_list.erase(item->text());
    refreshTable();
    emit sigFilterChanged();
}

void FileBasedPanel::refreshTable()
{
    m_table_widget->setRowCount(0); // deletes the rows' items and cell widgets
    // The set is walked in its sorted order, by character code, so "*.tmp" comes before "Z*" and
    // "Z*" before "abc", wherever the user added them.
    for (const QString& pattern : m_block_name_list)
        addTableWidgetItem(pattern);
}

void FileBasedPanel::addTableWidgetItem(const QString& pattern)
{
    const int row = m_table_widget->rowCount();
    m_table_widget->insertRow(row);
    // The cell holds both an item, for the text, tooltip and screen reader, and a widget, for the
    // button.
    auto* item = new QTableWidgetItem(pattern);
    item->setToolTip(pattern);
    item->setData(Qt::AccessibleTextRole, pattern);
    m_table_widget->setItem(row, 0, item);
    auto* del = new BlackNameDelBtn;
    m_table_widget->setCellWidget(row, 0, del);
    // Every change rebuilds all rows, so a row's number stays its pattern's place.
    connect(del, &BlackNameDelBtn::clickedRemove, this, [this, row] { delFilter(row); });
}
