/*
 * Draws the section list: four rows of an icon and a text, the selected one in bold white with its
 * own icon. The constructor fills the list once, and after that updateSelectStyle() changes how
 * the rows look. The look and the list's current row are separate: painting a row as selected does
 * not make it current, so whoever follows a change of the current row has to ask for the repaint.
 */
#include "ui-client/ui-client2/control-center/internal/control-list-widget.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui-client/ui-client2/control-center/control-center-internal.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

// Sizes the icon, text and row arrays. Their order must agree with one another and with the order
// of the pages, because the row number is all that links them.
const int kRows = 4;
const int kListWidth = 241;
const int kListHeight = 510;
const int kIconSize = 24;

// Each row's icon, not selected and selected, in row order.
const int kIcons[kRows][2] = {
    {DPIinfo::ICON_TASK_NORMAL, DPIinfo::ICON_TASK_CLICK},
    {DPIinfo::ICON_LOG_NORMAL, DPIinfo::ICON_LOG_CLICK},
    {DPIinfo::ICON_DOWNLOAD_NORMAL, DPIinfo::ICON_DOWNLOAD_CLICK},
    {DPIinfo::ICON_SETTING_NORMAL, DPIinfo::ICON_SETTING_CLICK},
};

} // namespace

ControlListItem::ControlListItem(QWidget* parent) : QWidget(parent)
{
    bh_image_label = new QLabel;
    bh_image_label->setFixedSize(style::Scaled(kIconSize), style::Scaled(kIconSize));
    text_label = new QLabel;
    text_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    text_label->setContentsMargins(0, 0, 0, 0);
    layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignLeft);
    layout->setSpacing(0);
    // The text starts 8 + 24 + 6 = 38 pixels, before scaling, from the row's left edge.
    layout->addSpacing(style::Scaled(8));
    layout->addWidget(bh_image_label);
    layout->addSpacing(style::Scaled(6));
    layout->addWidget(text_label);
    setLayout(layout);
    setFixedHeight(style::Scaled(kRowHeight));
}

// The labels and the layout are the row's children, and go with it.
ControlListItem::~ControlListItem() = default;

void ControlListItem::setImage(int image_type)
{
    if (bh_image_label)
        bh_image_label->setPixmap(DPIinfo::getInstance().getScaledPixmap(image_type));
}

void ControlListItem::setText(const QString& text)
{
    if (text_label)
        text_label->setText(text);
}

QString ControlListItem::text() const
{
    return text_label->text();
}

ControlListWidget::ControlListWidget(QWidget* parent) : QListWidget(parent)
{
    setFlow(QListView::TopToBottom);
    setFixedSize(style::Scaled(kListWidth), style::Scaled(kListHeight));
    setStyleSheet(style::ScaledSheet(DPIinfo::CONTROL_LIST_WIDGET));
    setFocusPolicy(Qt::NoFocus);

    const int texts[kRows] = {StrTable::main_sync_task, StrTable::history_page_title,
                              StrTable::main_download_history, StrTable::main_settings};
    ControlListItem* rows[kRows];
    for (int row = 0; row < kRows; ++row) {
        rows[row] = new ControlListItem(this);
        // The text must be set before the row is added: addControlItemIntoList() copies it for
        // screen readers, and a later setText() would not reach that copy.
        rows[row]->setText(StrTable::LoadStr(texts[row]));
        addControlItemIntoList(rows[row]);
    }
    m_sync_task = rows[0];
    m_sync_log = rows[1];
    m_download_history = rows[2];
    m_global_setting = rows[3];
    updateSelectStyle(0);
}

ControlListWidget::~ControlListWidget() = default;

void ControlListWidget::addControlItemIntoList(ControlListItem* item)
{
    // Made with the list as its parent, the item is already in the list, as setItemWidget() needs.
    // The size hint below gives the row its height, which the list would not take from the widget.
    auto* list_item = new QListWidgetItem(this);
    // The row's widget is not seen by screen readers: the row says its text.
    list_item->setData(Qt::AccessibleTextRole, item->text());
    list_item->setSizeHint(item->size());
    setItemWidget(list_item, item);
}

// Restyles all rows, so the previously selected one need not be remembered. An index outside 0 to
// 3, such as -1, leaves no row shown as selected.
void ControlListWidget::updateSelectStyle(int selected_idx)
{
    for (int row = 0; row < kRows; ++row) {
        auto* widget = qobject_cast<ControlListItem*>(itemWidget(item(row)));
        if (!widget)
            continue;
        const bool selected = row == selected_idx;
        widget->setImage(kIcons[row][selected ? 1 : 0]);
        widget->setStyleSheet(style::ScaledSheet(
            selected ? QString("QWidget { color: #FFFFFF; font: 14px; font-weight: bold; }")
                     : QString("QWidget { color: #505A64; font: 14px; }")));
    }
}

// Changes the look only; the page is turned by the dialog's slotChangePage().
void ControlListWidget::selectedControl(QListWidgetItem* item)
{
    updateSelectStyle(row(item));
}
